#include "loop_pass.hpp"

#include <chrono>
#include <vector>

#include "account_switcher.hpp"
#include "config_editor.hpp"
#include "connection.hpp"
#include "key_commands.hpp"
#include "order_entry.hpp"
#include "platform_switch.hpp"

namespace kestrel::tui {

namespace {

// Everything queued is taken before anything is applied, so a burst costs one redraw.
void drain_events(App& app) {
    if (!app.event_rx) return;
    std::vector<BrokerEvent> events;
    bool closed = false;
    for (;;) {
        auto received = app.event_rx->try_recv();
        if (auto* status = std::get_if<RecvStatus>(&received)) {
            closed = *status == RecvStatus::Closed;
            break;
        }
        events.push_back(std::get<BrokerEvent>(std::move(received)));
    }
    for (BrokerEvent& event : events) apply_broker_event(app, std::move(event));
    if (closed) event_stream_closed(app);
}

void finish_requests(App& app) {
    if (!app.worker) return;
    for (Completion& done : app.worker->take_completions()) done(app);
}

}  // namespace

void apply_broker_event(App& app, BrokerEvent event) {
    if (auto* lost = std::get_if<ConnectionLostEvent>(&event)) {
        connection_lost(app, lost->reason);
        return;
    }
    if (std::holds_alternative<ConnectionRestoredEvent>(event)) {
        connection_restored(app);
        return;
    }
    if (auto* notice = std::get_if<BrokerNoticeEvent>(&event)) {
        app.last_notice = notice->text;
        ++app.notices_seen;
        app.status = std::move(notice->text);
        return;
    }
    if (!keep_traded_account(app, event)) return;
    if (auto* price = std::get_if<PriceUpdateEvent>(&event))
        app.quote_seen.insert_or_assign(price->quote.symbol, std::chrono::steady_clock::now());
    if (auto* switched = std::get_if<AccountSwitchedEvent>(&event);
        switched && app.state.current_account_id() != switched->account_id) {
        // Another account's orders must not linger in the table; its own arrive as events.
        for (const Account& account : app.state.accounts) {
            if (account.id == switched->account_id) app.session_orders.clear();
        }
    }
    auto* orders = std::get_if<OrdersEvent>(&event);
    if (orders && app.order_logger)
        app.order_logger->log_orders(orders->account_id, orders->orders);
    // An orders message may carry only the orders that changed, and the next one replaces the
    // state's list: the session table has to take each list before the next event lands, or
    // every list but the last of a pass would be lost. An account list can install buffered
    // orders the same way.
    const bool orders_may_change = orders || std::holds_alternative<AccountsEvent>(event);
    app.state.apply(std::move(event));
    if (orders_may_change) app.sync_session_orders();
}

void tick(App& app) {
    take_connection_result(app);
    drain_events(app);
    finish_requests(app);
    drive_reconnect(app);
    app.order_gate->set_live(is_live(app));
    app.sync_session_orders();
    clamp_selections(app);
    update_active_symbol(app);
}

bool handle_key(App& app, const term::KeyEvent& key) {
    if (key.kind != term::KeyKind::Press) return false;
    switch (app.mode) {
        case Mode::Normal:
            return normal_key(app, key);
        case Mode::OrderForm:
            order_form_key(app, key);
            return false;
        case Mode::AccountSwitch:
            account_switch_key(app, key);
            return false;
        case Mode::ConfigForm:
            config_form_key(app, key);
            return false;
    }
    return false;
}

}  // namespace kestrel::tui
