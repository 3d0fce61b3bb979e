#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>

#include "debug_log.hpp"
#include "kestrel/dxtrade.hpp"
#include "kestrel/ibkr.hpp"
#include "run.hpp"

namespace kestrel::tui {

namespace {

ConnectFn connector_for(const App& app) {
    if (app.connector) return app.connector;
    if (app.config.broker.broker_type == BrokerType::Ibkr) return &ibkr::connect;
    return &dxtrade::connect;
}

void end_attempt(App& app) {
    app.connecting = false;
    app.connect_rx.reset();
}

}  // namespace

void take_connection_result(App& app) {
    if (!app.connect_rx) return;
    auto received = app.connect_rx->try_recv();
    if (auto* status = std::get_if<RecvStatus>(&received)) {
        if (*status == RecvStatus::Empty) return;
        app.status = "Connection thread died";
        end_attempt(app);
        return;
    }
    auto result = std::get<ConnectResult>(std::move(received));
    if (!result) {
        const std::string text = result.error().display();
        app.status = fmt::format("Connection failed: {}", text);
        debug_log("connection failed: {}\n", text);
        end_attempt(app);
        return;
    }
    start_session(app, std::move(*result));
}

void start_session(App& app, BrokerSession session) {
    app.broker_label = session.handle->broker_name();
    app.state = std::move(session.state);
    auto started = std::move(*session.streamer).start();
    if (started) {
        app.handle = std::move(session.handle);
        app.event_rx.emplace(std::move(started->events));
        app.status = fmt::format("Connected to {}", app.broker_label);
        debug_log("connected to {}\n", app.broker_label);
    } else {
        const std::string text = started.error().display();
        app.status = fmt::format("Stream failed: {}", text);
        debug_log("stream failed: {}\n", text);
        // Released without disconnect(): the session never ran.
        session.handle.reset();
    }
    end_attempt(app);

    const std::string path = app.journal_path.empty() ? default_journal_path() : app.journal_path;
    auto logger = OrderLogger::start(path);
    if (logger) {
        app.order_logger.emplace(std::move(*logger));
    } else {
        debug_log("order logger failed: {}\n", logger.error().text);
    }
}

void start_connect(App& app) {
    const bool ibkr = app.config.broker.broker_type == BrokerType::Ibkr;
    auto [tx, rx] = make_channel<ConnectResult>();
    try {
        std::thread([connect = connector_for(app), config = app.config, tx = std::move(tx)] {
            // A connector that throws ends the thread without a result: the main loop then
            // reports the attempt as died instead of the whole program going down.
            try {
                (void)tx.send(connect(config));
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        app.status = fmt::format("Connection failed: {}", e.what());
        debug_log("connection failed: {}\n", e.what());
        return;
    }
    app.connecting = true;
    app.status = fmt::format("Connecting to {}…", ibkr ? "IBKR" : "dxTrade");
    app.connect_rx.emplace(std::move(rx));
}

void do_disconnect(App& app) {
    debug_log("disconnecting\n");
    if (auto handle = std::move(app.handle)) handle->disconnect();
    if (app.order_logger) {
        app.order_logger->shutdown();
        app.order_logger.reset();
    }
    app.event_rx.reset();
    app.connect_rx.reset();
    app.connecting = false;
    app.broker_label.clear();
    app.state = AppState{};
    app.session_orders.clear();
    app.positions_table.reset();
    app.orders_table.reset();
    app.order_entry.reset();
    app.active_symbol.reset();
    app.mode = Mode::Normal;
    app.status = "Disconnected";
}

}  // namespace kestrel::tui
