#pragma once

// A scripted broker for tests of the terminal application: it records every handle call with
// its arguments, answers with scripted results (successes by default), and hands out sessions
// whose event channel the test feeds through `events()`.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"
#include "kestrel/broker.hpp"
#include "kestrel/channel.hpp"

namespace kestrel::testing {

// One handle call: the operation's name and its arguments as text, absent optionals as "None".
struct BrokerCall {
    std::string op;
    std::vector<std::string> args;
    bool operator==(const BrokerCall&) const = default;
};

// The exact arguments of one place_order call.
struct PlacedOrder {
    std::string symbol;
    std::string side;
    double quantity = 0;
    std::string order_type;
    std::optional<double> limit_price;
    std::string time_in_force;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
    bool operator==(const PlacedOrder&) const = default;
};

class TestBroker : public BrokerHandle {
  public:
    // Scripted answers; set them before the call they are meant for.
    Result<std::string> place_result = std::string("Order placed");
    Result<std::string> cancel_result = std::string("Cancel requested");
    Result<std::string> close_result = std::string("Close requested");
    Result<std::vector<SymbolSuggest>> search_result = std::vector<SymbolSuggest>{};
    // Absent: an instrument carrying just the asked symbol.
    std::optional<Result<Instrument>> instrument_result;
    Result<void> switch_result = {};
    Result<void> subscribe_result = {};
    Result<std::vector<Position>> positions_result = std::vector<Position>{};
    Result<std::vector<SharedOrder>> orders_result = std::vector<SharedOrder>{};
    Result<void> history_result = {};
    Result<void> short_locate_result = {};
    std::string name = "dxtrade";
    // False: positions and orders arrive pushed only, as on DXtrade.
    bool snapshots = true;
    // What trading_account() answers: the account the handle's orders go to.
    std::optional<std::string> account;
    // Present: the next session's streamer fails to start with this error.
    std::optional<Error> stream_error;
    // Runs in place_order, cancel_order and close_position after they are recorded: what the
    // broker says while the change is on its way (a refusal that overtakes the answer).
    std::function<void()> while_sending;
    // Runs in disconnect after it is recorded: a close that takes its time.
    std::function<void()> while_disconnecting;

    Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                    double quantity, const std::string& order_type,
                                    std::optional<double> limit_price,
                                    const std::string& time_in_force,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) override {
        std::lock_guard lock(mutex_);
        placed_.push_back({symbol, side, quantity, order_type, limit_price, time_in_force,
                           position_effect, instrument_id});
        record("place_order",
               {symbol, side, fmt::format("{}", quantity), order_type, opt(limit_price),
                time_in_force, opt(position_effect), opt(instrument_id)});
        if (while_sending) while_sending();
        return place_result;
    }
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) override {
        std::lock_guard lock(mutex_);
        record("cancel_order", {account_id, order_id});
        if (while_sending) while_sending();
        return cancel_result;
    }
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) override {
        std::lock_guard lock(mutex_);
        record("close_position", {position_code, symbol});
        if (while_sending) while_sending();
        return close_result;
    }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override {
        std::lock_guard lock(mutex_);
        record("search_symbol", {query});
        return search_result;
    }
    Result<Instrument> get_instrument_info(const std::string& symbol) override {
        std::lock_guard lock(mutex_);
        record("get_instrument_info", {symbol});
        if (instrument_result) return *instrument_result;
        Instrument instrument;
        instrument.symbol = symbol;
        return instrument;
    }
    Result<void> switch_account(const std::string& account_id) override {
        std::lock_guard lock(mutex_);
        record("switch_account", {account_id});
        return switch_result;
    }
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override {
        std::lock_guard lock(mutex_);
        record("subscribe_quotes", symbols);
        return subscribe_result;
    }
    bool fetches_snapshots() const override { return snapshots; }
    std::optional<std::string> trading_account() const override {
        std::lock_guard lock(mutex_);
        return account;
    }
    Result<std::vector<Position>> get_positions() override {
        std::lock_guard lock(mutex_);
        record("get_positions", {});
        return positions_result;
    }
    Result<std::vector<SharedOrder>> get_orders() override {
        std::lock_guard lock(mutex_);
        record("get_orders", {});
        return orders_result;
    }
    std::string broker_name() const override { return name; }
    Result<void> request_order_history(int64_t from_ms, int64_t to_ms) override {
        std::lock_guard lock(mutex_);
        record("request_order_history", {fmt::format("{}", from_ms), fmt::format("{}", to_ms)});
        return history_result;
    }
    Result<void> request_short_locate(const std::string& symbol, int64_t quantity) override {
        std::lock_guard lock(mutex_);
        record("request_short_locate", {symbol, fmt::format("{}", quantity)});
        return short_locate_result;
    }
    Result<void> accept_short_locate(const std::string& id) override {
        std::lock_guard lock(mutex_);
        record("accept_short_locate", {id});
        return short_locate_result;
    }
    Result<void> decline_short_locate(const std::string& id) override {
        std::lock_guard lock(mutex_);
        record("decline_short_locate", {id});
        return short_locate_result;
    }
    void disconnect() override {
        {
            std::lock_guard lock(mutex_);
            record("disconnect", {});
        }
        if (while_disconnecting) while_disconnecting();
    }

    // Every call so far, in call order.
    std::vector<BrokerCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls of one operation, in call order.
    std::vector<BrokerCall> calls(const std::string& op) const {
        std::lock_guard lock(mutex_);
        std::vector<BrokerCall> out;
        for (const auto& call : calls_)
            if (call.op == op) out.push_back(call);
        return out;
    }
    std::vector<PlacedOrder> placed() const {
        std::lock_guard lock(mutex_);
        return placed_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        placed_.clear();
    }

    // A new event channel for the next session; the broker keeps its sending end.
    Receiver<BrokerEvent> open_stream() {
        auto [tx, rx] = make_channel<BrokerEvent>();
        std::lock_guard lock(mutex_);
        events_.emplace(std::move(tx));
        return std::move(rx);
    }
    // The sending end of the event channel of the latest session (streamer started or not).
    // Pushing to it reaches the App that took the session; dropping it closes the stream.
    Sender<BrokerEvent>& events() { return *events_; }
    void close_events() { events_.reset(); }

  private:
    static std::string opt(const std::optional<double>& v) {
        return v ? fmt::format("{}", *v) : "None";
    }
    static std::string opt(const std::optional<std::string>& v) { return v ? *v : "None"; }
    void record(std::string op, std::vector<std::string> args) {
        calls_.push_back({std::move(op), std::move(args)});
    }

    mutable std::mutex mutex_;
    std::vector<BrokerCall> calls_;
    std::vector<PlacedOrder> placed_;
    std::optional<Sender<BrokerEvent>> events_;
};

// Hands out the receiving end prepared by make_session, or the scripted start error.
class TestStreamer : public BrokerStreamer {
  public:
    TestStreamer(Receiver<BrokerEvent> rx, std::optional<Error> error)
        : rx_(std::move(rx)), error_(std::move(error)) {}
    Result<StreamStart> start() && override {
        if (error_) return std::unexpected(*error_);
        return StreamStart{std::move(rx_)};
    }

  private:
    Receiver<BrokerEvent> rx_;
    std::optional<Error> error_;
};

inline std::shared_ptr<TestBroker> make_test_broker() { return std::make_shared<TestBroker>(); }

// A session of `broker` with `initial` as its first state; its event channel is fed through
// broker->events().
inline BrokerSession make_session(const std::shared_ptr<TestBroker>& broker,
                                  AppState initial = {}) {
    return BrokerSession{
        std::move(initial), broker,
        std::make_unique<TestStreamer>(broker->open_stream(), broker->stream_error)};
}

// A connector for App::connector that answers every attempt with a fresh session of `broker`.
inline tui::ConnectFn session_connector(std::shared_ptr<TestBroker> broker, AppState initial = {}) {
    return [broker = std::move(broker), initial](const Config&) -> tui::ConnectResult {
        return make_session(broker, initial);
    };
}

// A connector whose every attempt fails with `error`.
inline tui::ConnectFn failing_connector(Error error) {
    return [error = std::move(error)](const Config&) -> tui::ConnectResult {
        return std::unexpected(error);
    };
}

// Puts `app` straight into the connected state on `broker` (no connect thread, no journal):
// the handle, the broker label, `initial` as the state and a live event channel.
inline void connect_app(tui::App& app, const std::shared_ptr<TestBroker>& broker,
                        AppState initial = {}) {
    BrokerSession session = make_session(broker, std::move(initial));
    app.state = std::move(session.state);
    app.broker_label = broker->broker_name();
    auto started = std::move(*session.streamer).start();
    if (started) app.event_rx.emplace(std::move(started->events));
    app.handle = broker;
    app.connecting = false;
}

// An App connected to a new TestBroker; `config` defaults to the built-in hotkeys.
struct ConnectedApp {
    std::shared_ptr<TestBroker> broker = make_test_broker();
    tui::App app;

    explicit ConnectedApp(Config config = {}, AppState initial = {}) : app(std::move(config)) {
        connect_app(app, broker, std::move(initial));
    }
};

}  // namespace kestrel::testing
