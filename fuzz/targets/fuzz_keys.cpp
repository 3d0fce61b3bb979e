// Terminal input end to end: the bytes the terminal sends, through the key decoder and the key
// handlers of every mode, onto the screen. A scripted broker answers every call, so hotkeys,
// forms and the account switcher run their whole paths.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "key_input.hpp"
#include "loop_pass.hpp"
#include "screen_check.hpp"

namespace {

using namespace kestrel;

// Answers every broker call at once with a fixed success, so key paths that place, cancel, close,
// search, look up or switch accounts run to their end with no network.
class ScriptedBroker final : public BrokerHandle {
  public:
    Result<std::string> place_order(const std::string&, const std::string&, double,
                                    const std::string&, std::optional<double>, const std::string&,
                                    const std::optional<std::string>&,
                                    const std::optional<std::string>&) override {
        return "order 1 WORKING";
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override {
        return "cancelled";
    }
    Result<std::string> close_position(const std::string&, const std::string&) override {
        return "closing";
    }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
        return std::vector<SymbolSuggest>{};
    }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<void> switch_account(const std::string&) override { return {}; }
    std::string broker_name() const override { return "scripted"; }
};

// Sets only the id and the paper-money flag.
Account account(std::string id, bool paper) {
    Account account;
    account.id = std::move(id);
    account.paper_money = paper;
    return account;
}

// Every order belongs to A1 with quantity 3; the id serves as order id and chain id and as the
// last digit of the seconds, so id "1" ends the transaction time with ":01Z".
Order working_order(std::string id, std::string symbol, std::string side, double price) {
    Order order;
    order.account = "A1";
    order.orderId = id;
    order.orderChainId = id;
    order.instrument = std::move(symbol);
    order.side = std::move(side);
    order.type = "LIMIT";
    order.status = "WORKING";
    order.quantity = 3;
    order.limitPrice = price;
    order.transactionTime = "2026-01-05T14:30:0" + id + "Z";
    return order;
}

Position open_position(std::string code, std::string symbol, double quantity) {
    Position position;
    position.uid = code;
    position.accountId = "A1";
    // Keyed by position code alone, with no instrument id.
    position.positionKey = PositionKey{std::nullopt, code};
    position.quantity = quantity;
    position.symbol = std::move(symbol);
    return position;
}

// A connected session with two accounts, positions, working orders and quotes.
void connect_scripted(tui::App& app) {
    const Account paper = account("A1", true);
    const Account live = account("L2", false);
    app.handle = std::make_shared<ScriptedBroker>();
    // Two accounts give the account switcher a choice between a paper and a live one.
    app.state.apply(AccountsEvent{{paper, live}, paper});
    app.state.apply(
        PositionsEvent{"A1", {open_position("1", "AAPL", 10), open_position("2", "MSFT", -3)}});
    app.state.apply(OrdersEvent{
        "A1",
        {working_order("1", "AAPL", "BUY", 189.5), working_order("2", "TSLA", "SELL", 250.25)}});
    app.state.apply(PriceUpdateEvent{PriceQuote{"AAPL", 189.9, 190.1, 190.0, 1}});
    // The MSFT quote leaves its third value empty, so a quote missing that value is drawn as well.
    app.state.apply(PriceUpdateEvent{PriceQuote{"MSFT", 410.0, 410.5, std::nullopt, 1}});
    // One pass after the events, so the tables hold the seeded rows before the first key.
    tui::tick(app);
}

// Keys whose effect leaves the process: a connection thread, quitting, writing the settings.
bool leaves_the_process(const tui::App& app, const term::KeyEvent& key) {
    // Enter in the settings form is skipped because it would write the settings; in Normal mode
    // only unmodified 'c' and 'q' are skipped.
    if (app.mode == tui::Mode::ConfigForm) return key.code == term::KeyCode::Enter;
    if (app.mode != tui::Mode::Normal || key.code != term::KeyCode::Char) return false;
    return key.mods == term::kNoModifiers && (key.ch == U'c' || key.ch == U'q');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    tui::App app{Config{}};
    app.credential_service = "kestrel-fuzz-absent";
    app.config_path = "/nonexistent/kestrel-fuzz/config.toml";
    connect_scripted(app);

    while (!input.empty()) {
        const auto key = fuzz::next_key(input);
        // Bytes that decode to no key, and keys that would leave the process, are consumed with no
        // effect.
        if (!key || leaves_the_process(app, *key)) continue;
        tui::handle_key(app, *key);
        // One main-loop pass after each key, as the running program does, so later keys see the
        // state that the earlier ones left.
        tui::tick(app);
    }
    // The screen is checked once, after every key has run.
    fuzz::expect_clean_screen(app);
    return 0;
}
