// Answers of the DXtrade REST calls: what each decoder makes of the body, and what of it the
// trader then sees on the screen (status line, order form message, tables).
//
// Input: see fuzz::rest_input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "loop_pass.hpp"
#include "screen_check.hpp"

namespace {

using namespace kestrel;

// The screen with `text` where the program shows the outcome of a call.
void show(tui::App& app, const std::string& text) {
    app.status = text;
    fuzz::expect_clean_screen(app);
    app.mode = tui::Mode::OrderForm;
    app.order_entry.message = text;
    fuzz::expect_clean_screen(app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::rest_input(data, size);
    if (!input) return 0;
    const fuzz::RestOutcome outcome = fuzz::decode_rest_answer(*input);
    tui::App app{Config{}};
    if (outcome.shown) show(app, *outcome.shown);
    if (outcome.instrument) {
        // Shown through the positions and quotes that name it.
        Account account;
        account.id = "A1";
        account.paper_money = true;
        Position position;
        position.uid = "1";
        position.quantity = 1;
        position.positionKey =
            PositionKey{.instrumentId = outcome.instrument->id, .positionCode = "1"};
        app.state.apply(AccountsEvent{{account}, account});
        app.state.apply(InstrumentsEvent{{*outcome.instrument}});
        app.state.apply(PositionsEvent{"A1", {position}});
        tui::tick(app);
        app.positions_table.selected = 0;
        tui::tick(app);
        fuzz::expect_clean_screen(app);
    }
    return 0;
}
