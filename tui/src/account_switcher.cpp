/*
 * Handles keys while the account switcher is open: Esc or q closes it, Up/k and Down/j move the
 * highlight round the account list, and Enter switches to the highlighted account. The switch goes
 * through submit_request and then asks for today's orders. Its completion clears the old account's
 * orders from the session table and reports on the status line.
 */
#include "account_switcher.hpp"

#include <fmt/format.h>

#include "debug_log.hpp"
#include "platform_switch.hpp"

namespace kestrel::tui {

namespace {

void switch_to_highlighted(App& app) {
    const auto& accounts = app.state.accounts;
    // Without a session handle, or with a highlight past the list, Enter does nothing.
    if (!app.handle || app.account_index >= accounts.size()) return;
    const std::string id = accounts[app.account_index].id;
    if (!may_trade(app.config, accounts[app.account_index])) {
        app.status = live_account_blocked_text(id);
        return;
    }
    app.mode = Mode::Normal;
    app.status = "Sending…";
    // A failed switch only sets the status; today's orders are requested only after a successful
    // one.
    submit_request(app, [id](BrokerHandle& handle) -> Completion {
        auto switched = handle.switch_account(id);
        if (!switched) {
            return [text = switched.error().display()](App& app) {
                app.status = fmt::format("Switch error: {}", text);
            };
        }
        request_todays_orders(handle, "after the switch");
        return [id](App& app) {
            // The new account's orders arrive as events; the old account's must not linger in
            // the table. When the switch event came first, it has emptied the table already.
            if (app.state.current_account_id() != id) app.session_orders.clear();
            app.status = fmt::format("Switching to {}", id);
        };
    });
}

}  // namespace

void account_switch_key(App& app, const term::KeyEvent& key) {
    using term::KeyCode;
    const size_t n = app.state.accounts.size();
    const bool is_char = key.code == KeyCode::Char;
    if (key.code == KeyCode::Esc || (is_char && key.ch == U'q')) {
        app.mode = Mode::Normal;
    } else if (key.code == KeyCode::Up || (is_char && key.ch == U'k')) {
        // Wraps both ways: with 3 accounts, Up from 0 goes to 2 and Down from 2 goes to 0; with
        // none the index stays.
        if (n > 0) app.account_index = (app.account_index == 0 ? n : app.account_index) - 1;
    } else if (key.code == KeyCode::Down || (is_char && key.ch == U'j')) {
        if (n > 0) app.account_index = (app.account_index + 1) % n;
    } else if (key.code == KeyCode::Enter) {
        switch_to_highlighted(app);
    }
}

}  // namespace kestrel::tui
