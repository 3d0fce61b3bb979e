#include <vector>

#include "forms.hpp"
#include "keys.hpp"
#include "run.hpp"

namespace kestrel::tui {

namespace {

// Everything queued is taken before anything is applied, so a burst costs one redraw.
void drain_events(App& app) {
    if (!app.event_rx) return;
    std::vector<BrokerEvent> events;
    for (;;) {
        auto received = app.event_rx->try_recv();
        if (std::holds_alternative<RecvStatus>(received)) break;
        events.push_back(std::get<BrokerEvent>(std::move(received)));
    }
    for (BrokerEvent& event : events) {
        if (auto* orders = std::get_if<OrdersEvent>(&event); orders && app.order_logger)
            app.order_logger->log_orders(orders->account_id, orders->orders);
        app.state.apply(std::move(event));
    }
}

}  // namespace

void tick(App& app) {
    take_connection_result(app);
    drain_events(app);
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
