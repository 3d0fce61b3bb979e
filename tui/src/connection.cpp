#include "connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "debug_log.hpp"
#include "kestrel/credentials.hpp"
#include "kestrel/dxtrade.hpp"
#include "kestrel/ibkr.hpp"
#include "platform_switch.hpp"

namespace kestrel::tui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kMaxReconnectDelay{30};

ConnectFn connector_for(const App& app) {
    if (app.connector) return app.connector;
    if (app.config.broker.broker_type == BrokerType::Ibkr) return &ibkr::connect;
    return &dxtrade::connect;
}

void end_attempt(App& app) {
    app.connecting = false;
    app.connect_rx.reset();
}

// Starts one connect thread on `config`; the error when the system refuses the thread.
Result<void> launch_attempt(App& app, Config config) {
    auto [tx, rx] = make_channel<ConnectResult>();
    if (app.wakeup) rx.on_send([wakeup = app.wakeup] { wakeup->signal(); });
    try {
        std::thread([connect = connector_for(app), config = std::move(config), tx = std::move(tx)] {
            // A connector that throws ends the thread without a result: the main loop then
            // reports the attempt as died instead of the whole program going down.
            try {
                (void)tx.send(connect(config));
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(Error::io(e.what()));
    }
    app.connect_rx.emplace(std::move(rx));
    return {};
}

// Requests still queued for a session that is being replaced go nowhere; the trader is told.
std::string dropped_requests_text(const App& app) {
    const size_t dropped = app.worker ? app.worker->pending_order_changes() : 0;
    if (dropped == 0) return {};
    return fmt::format(" — not sent: {} queued order change{}", dropped, dropped == 1 ? "" : "s");
}

// Takes over the session's handle and event stream and gives it a request worker.
Result<void> take_over_session(App& app, BrokerSession& session) {
    auto started = std::move(*session.streamer).start();
    if (!started) return std::unexpected(started.error());
    if (app.wakeup) started->events.on_send([wakeup = app.wakeup] { wakeup->signal(); });
    auto worker = RequestWorker::start(session.handle, app.wakeup);
    if (worker) {
        app.worker.emplace(std::move(*worker));
    } else {
        // Requests then run on the main loop, as they did before there was a worker.
        app.worker.reset();
        debug_log("request worker failed: {}\n", worker.error().text);
    }
    app.handle = std::move(session.handle);
    app.event_rx.emplace(std::move(started->events));
    return {};
}

// The orders the session started with go to the journal like every later version.
void journal_initial_orders(App& app) {
    if (!app.order_logger || app.state.orders.empty()) return;
    app.order_logger->log_orders(app.state.current_account_id().value_or(""), app.state.orders);
}

long seconds_since(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}

// Orders that changed while the data was down can be missing from the lists a new channel starts
// with (a platform may list working orders only): today's history brings their final versions to
// the table and the journal.
void catch_up_orders(App& app) {
    submit_request(
        app,
        [](BrokerHandle& handle) -> Completion {
            request_todays_orders(handle, "after the reconnect");
            return {};
        },
        "orders:catch-up");
}

// The session is back: the back-off is remembered until it has stayed live for a while.
void recovered(App& app) {
    app.recovery = Recovery{Clock::now(), app.link_loss->next_delay};
    app.status = fmt::format("Reconnected after {}s", seconds_since(app.link_loss->since));
    app.link_loss.reset();
    catch_up_orders(app);
}

void schedule_reconnect(App& app) {
    LinkLoss& loss = *app.link_loss;
    loss.next_attempt = Clock::now() + loss.next_delay;
    loss.next_delay = std::min(loss.next_delay * 2, kMaxReconnectDelay);
}

void start_reconnect(App& app) {
    Config config = app.config;
    // Back to the account the trader was on, whatever the platform would start with.
    if (auto account = app.state.current_account_id()) config.account.id = std::move(*account);
    app.link_loss->next_attempt.reset();
    debug_log("reconnecting\n");
    if (auto launched = launch_attempt(app, std::move(config)); !launched) {
        app.status = fmt::format("Reconnect failed: {}", launched.error().display());
        schedule_reconnect(app);
    }
}

void reconnect_failed(App& app, const std::string& text) {
    app.connect_rx.reset();
    const auto wait = app.link_loss->next_delay;
    schedule_reconnect(app);
    app.status = fmt::format("Reconnect failed: {} — retrying in {}s", text, wait.count());
    debug_log("reconnect failed: {}\n", text);
}

// A fresh session replaces the lost one; the session's orders, the journal, the selections and
// the active symbol stay.
void resume_session(App& app, BrokerSession session) {
    app.connect_rx.reset();
    std::shared_ptr<BrokerHandle> old_handle = app.handle;
    const std::string dropped = dropped_requests_text(app);
    AppState state = std::move(session.state);
    // The lost session ends off the main loop: its handle's disconnect ends the requests in
    // flight, then its worker is joined.
    if (old_handle && old_handle != session.handle)
        app.closer.close(old_handle, std::exchange(app.worker, std::nullopt));
    if (auto taken = take_over_session(app, session); !taken) {
        app.handle = std::move(old_handle);
        reconnect_failed(app, taken.error().display());
        return;
    }
    app.broker_label = app.handle->broker_name();
    // A channel that closed before its positions came leaves the last known ones on screen,
    // dimmed until the platform's own list arrives.
    app.positions_carried =
        !state.positions_received && state.current_account_id() == app.state.current_account_id();
    if (app.positions_carried) state.positions = std::move(app.state.positions);
    app.state = std::move(state);
    end_platform_switch(app);
    journal_initial_orders(app);
    app.sync_session_orders();
    recovered(app);
    app.status += dropped;
    debug_log("reconnected\n");
    if (app.active_symbol) subscribe_active_symbol(app, *app.active_symbol);
}

}  // namespace

bool is_live(const App& app) { return app.handle && !app.link_loss; }

void take_connection_result(App& app) {
    if (!app.connect_rx) return;
    auto received = app.connect_rx->try_recv();
    if (auto* status = std::get_if<RecvStatus>(&received)) {
        if (*status == RecvStatus::Empty) return;
        if (app.link_loss) {
            reconnect_failed(app, "Connection thread died");
            return;
        }
        app.status = "Connection thread died";
        end_attempt(app);
        return;
    }
    auto result = std::get<ConnectResult>(std::move(received));
    if (!result) {
        const std::string text = result.error().display();
        if (app.link_loss) {
            reconnect_failed(app, text);
            return;
        }
        app.status = is_missing_login(result.error())
                         ? "No stored login — press Esc to enter it in the settings"
                         : fmt::format("Connection failed: {}", text);
        debug_log("connection failed: {}\n", text);
        end_attempt(app);
        return;
    }
    if (app.link_loss) {
        resume_session(app, std::move(*result));
        return;
    }
    start_session(app, std::move(*result));
}

void start_session(App& app, BrokerSession session) {
    app.broker_label = session.handle->broker_name();
    app.state = std::move(session.state);
    end_platform_switch(app);
    if (auto taken = take_over_session(app, session); taken) {
        app.status = fmt::format("Connected to {}", app.broker_label);
        debug_log("connected to {}\n", app.broker_label);
    } else {
        const std::string text = taken.error().display();
        app.status = fmt::format("Stream failed: {}", text);
        debug_log("stream failed: {}\n", text);
        // Released without disconnect(): the session never ran.
        session.handle.reset();
    }
    end_attempt(app);

    const std::string path = app.journal_path.empty() ? journal::default_journal_path() : app.journal_path;
    auto logger = journal::OrderLogger::start(path, {.health = app.journal_health});
    if (logger) {
        app.order_logger.emplace(std::move(*logger));
    } else {
        debug_log("order logger failed: {}\n", logger.error().text);
    }
    if (app.handle) journal_initial_orders(app);
}

void start_connect(App& app) {
    const bool ibkr = app.config.broker.broker_type == BrokerType::Ibkr;
    if (auto launched = launch_attempt(app, app.config); !launched) {
        app.status = fmt::format("Connection failed: {}", launched.error().text);
        debug_log("connection failed: {}\n", launched.error().text);
        return;
    }
    app.connecting = true;
    app.status = fmt::format("Connecting to {}…", ibkr ? "IBKR" : "dxTrade");
}

void connection_lost(App& app, const std::string& reason) {
    if (!app.handle) return;
    if (!app.link_loss) {
        app.link_loss.emplace(reason, Clock::now());
        if (app.recovery && Clock::now() - app.recovery->at < kStableSession)
            app.link_loss->next_delay = app.recovery->next_delay;
        app.recovery.reset();
        app.status = reason == kSessionEndedText
                         ? reason
                         : fmt::format("Push channel lost: {} — reconnecting", reason);
        debug_log("push channel lost: {}\n", reason);
    }
    // With its stream still open the connector may come back by itself; once the stream is
    // gone only a fresh connect will.
    if (!app.event_rx && !app.connect_rx && !app.link_loss->next_attempt) {
        const auto wait = app.link_loss->next_delay;
        schedule_reconnect(app);
        if (app.link_loss->reason != kSessionEndedText) {
            app.status = fmt::format("Push channel lost: {} — reconnecting in {}s",
                                     app.link_loss->reason, wait.count());
        }
    }
}

void connection_restored(App& app) {
    if (!app.link_loss || app.connect_rx) return;
    recovered(app);
    debug_log("connection restored\n");
}

void event_stream_closed(App& app) {
    app.event_rx.reset();
    connection_lost(app, "stream ended");
}

void drive_reconnect(App& app) {
    if (!app.link_loss || app.connect_rx || !app.link_loss->next_attempt) return;
    if (Clock::now() >= *app.link_loss->next_attempt) start_reconnect(app);
}

void reconnect_now(App& app) {
    if (!app.link_loss) return;
    if (app.connect_rx) {
        app.status = "Reconnecting…";
        return;
    }
    app.link_loss->next_delay = std::chrono::seconds(1);
    start_reconnect(app);
    app.status = "Reconnecting…";
}

void do_disconnect(App& app) {
    debug_log("disconnecting\n");
    const std::string dropped = dropped_requests_text(app);
    // Off the main loop: a polite close and the requests in flight may take a second or two.
    app.closer.close(std::exchange(app.handle, nullptr), std::exchange(app.worker, std::nullopt));
    if (app.order_logger) {
        app.order_logger->shutdown();
        app.order_logger.reset();
    }
    app.event_rx.reset();
    app.connect_rx.reset();
    app.connecting = false;
    app.link_loss.reset();
    app.recovery.reset();
    app.positions_carried = false;
    app.broker_label.clear();
    app.state = AppState{};
    end_platform_switch(app);
    app.session_orders.clear();
    app.quote_seen.clear();
    app.positions_table.select(std::nullopt);
    app.orders_table.select(std::nullopt);
    app.order_entry.reset();
    app.active_symbol.reset();
    app.mode = Mode::Normal;
    app.status = "Disconnected" + dropped;
}

}  // namespace kestrel::tui
