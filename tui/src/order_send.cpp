#include "order_send.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "connection.hpp"
#include "debug_log.hpp"
#include "kestrel/order_gate.hpp"
#include "loop_pass.hpp"

namespace kestrel::tui {

namespace {

void say(App& app, const std::string& text) {
    app.status = text;
    if (app.mode == Mode::OrderForm) app.order_entry.message = text;
}

// After an unknown outcome the orders table has to show what the platform holds: a connector
// that fetches orders hands them back, a pushing one sends today's history down the channel.
std::optional<Result<std::vector<SharedOrder>>> ask_for_orders(BrokerHandle& handle) {
    const auto [start, end] = today_order_range_ms();
    if (auto history = handle.request_order_history(start, end); !history)
        debug_log("request_order_history failed: {}\n", history.error().display());
    if (!handle.fetches_snapshots()) return std::nullopt;
    return handle.get_orders();
}

}  // namespace

void submit_order_change(App& app, OrderChange change, OrderDone done) {
    app.order_gate->set_live(is_live(app));
    OrderTicket ticket{std::chrono::steady_clock::now(), app.state.current_account_id()};
    // The broker may refuse (or report filled) before its answer to the request is handled here;
    // the answer then reads before that notice instead of hiding it.
    done = [done = std::move(done), notices_at_send = app.notices_seen](
               App& app, const Result<std::string>& result) {
        done(app, result);
        if (app.notices_seen != notices_at_send)
            app.status = fmt::format("{} — {}", app.status, app.last_notice);
    };
    submit_request(
        app,
        [gate = app.order_gate, ticket = std::move(ticket), change = std::move(change),
         done = std::move(done)](BrokerHandle& handle) -> Completion {
            if (auto refused = gate->refuse(ticket, handle)) {
                debug_log("order gate: {}\n", *refused);
                return [refused = *refused](App& app) { say(app, refused); };
            }
            Result<std::string> result = change(handle);
            if (!result && result.error().kind == ErrorKind::OutcomeUnknown) {
                debug_log("order outcome unknown: {}\n", result.error().text);
                return [orders = ask_for_orders(handle)](App& app) mutable {
                    if (orders && *orders) {
                        apply_broker_event(app,
                                           OrdersEvent{app.state.current_account_id().value_or(""),
                                                       std::move(**orders)});
                    }
                    say(app, kOutcomeUnknownText);
                };
            }
            return [done, result = std::move(result)](App& app) { done(app, result); };
        },
        {}, true);
}

}  // namespace kestrel::tui
