// Push channel end to end: the frames of one WebSocket connection, as the reader thread gets
// them, through frame splitting, message decoding and the events into the application state,
// then onto the screen.
//
// Input: the text frames of the connection, separated by 0xFF bytes (a byte UTF-8 text never
// holds). Each frame is followed by one pass of the main loop, as a busy session would see.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "dxtrade/push_connection.hpp"
#include "dxtrade/streamer.hpp"
#include "loop_pass.hpp"
#include "screen_check.hpp"

namespace {

using namespace kestrel;

// Hands out the scripted frames one read at a time, then reports the connection closed.
class ScriptedConnection final : public dxtrade::PushConnection {
  public:
    explicit ScriptedConnection(std::string_view frame) : frame_(frame) {}
    void set_read_timeout(std::chrono::seconds) override {}
    dxtrade::PushRead read(std::optional<std::chrono::steady_clock::time_point>) override {
        if (done_) return {dxtrade::PushReadKind::Closed, {}};
        done_ = true;
        return {dxtrade::PushReadKind::Text, std::string(frame_)};
    }
    void close() override {}

  private:
    std::string_view frame_;
    bool done_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tui::App app{Config{}};
    auto [sender, receiver] = make_channel<BrokerEvent>();
    app.event_rx.emplace(std::move(receiver));
    for (std::string_view frame : fuzz::split_frames(input)) {
        ScriptedConnection connection(frame);
        dxtrade::run_push_reader(connection, sender);
        tui::tick(app);
        // Select the first rows so the quote line and the selected-row paths are drawn too.
        if (!app.positions_table.selected && !app.state.positions.empty()) {
            app.positions_table.selected = 0;
        }
        if (!app.orders_table.selected && !app.session_orders.empty()) {
            app.orders_table.selected = 0;
        }
    }
    tui::tick(app);
    fuzz::expect_clean_screen(app);
    app.focus = tui::Focus::OrdersTable;
    tui::tick(app);
    fuzz::expect_clean_screen(app);
    app.mode = tui::Mode::AccountSwitch;
    fuzz::expect_clean_screen(app);
    return 0;
}
