// The push reader: events from frames, heartbeats on quiet, ending when nobody listens or the
// connection ends; and a whole session over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "../../core/src/dxtrade/streamer.hpp"
#include "connector_helpers.hpp"
#include "thread_count.hpp"

namespace kestrel::dxtrade::testing {
namespace {

using namespace std::chrono_literals;

// Plays back scripted reads, then reports the connection as closed.
class ScriptedConnection : public PushConnection {
  public:
    // Returns the scripted reads in queue order, then Closed forever. closes counts close() calls,
    // so tests can check the reader closes the connection exactly once.
    explicit ScriptedConnection(std::deque<PushRead> reads) : reads_(std::move(reads)) {}
    void set_read_timeout(std::chrono::seconds) override {}
    PushRead read(std::optional<std::chrono::steady_clock::time_point>) override {
        if (reads_.empty()) return {PushReadKind::Closed, {}};
        PushRead next = std::move(reads_.front());
        reads_.pop_front();
        return next;
    }
    void close() override { ++closes; }
    int closes = 0;

  private:
    std::deque<PushRead> reads_;
};

// Collects every event already queued without waiting. It stops at the first result that is not an
// event, whether the channel is empty or closed.
std::vector<BrokerEvent> drain(Receiver<BrokerEvent>& events) {
    std::vector<BrokerEvent> out;
    for (;;) {
        auto next = events.try_recv();
        if (auto* e = std::get_if<BrokerEvent>(&next)) {
            out.push_back(std::move(*e));
        } else {
            return out;
        }
    }
}

constexpr const char* kQuoteFrame =
    R"(120|{"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5},{"symbol":"MSFT","ask":2.5}]})";

// Each script entry maps to a result. A timeout gives a heartbeat, and the QUOTE frame gives one
// price update per body entry, in order. The Ignored read and the "5|X|" frame give nothing. The
// failed read ends the reader with a ConnectionLost event that carries its text, so the final
// scripted timeout is never read.
TEST(PushReader, TurnsFramesAndQuietIntoEventsUntilTheConnectionEnds) {
    ScriptedConnection connection({{PushReadKind::TimedOut, {}},
                                   {PushReadKind::Text, kQuoteFrame},
                                   {PushReadKind::Ignored, {}},
                                   {PushReadKind::Text, "5|X|"},
                                   {PushReadKind::TimedOut, {}},
                                   {PushReadKind::Failed, "reset"},
                                   {PushReadKind::TimedOut, {}}});
    auto [sender, receiver] = make_channel<BrokerEvent>();
    run_push_reader(connection, sender);
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<HeartbeatEvent>(events[0]));
    EXPECT_EQ(std::get<PriceUpdateEvent>(events[1]).quote.symbol, "AAPL");
    EXPECT_EQ(std::get<PriceUpdateEvent>(events[2]).quote.symbol, "MSFT");
    EXPECT_TRUE(std::holds_alternative<HeartbeatEvent>(events[3]));
    // The end of the channel is the last event, with its reason.
    EXPECT_EQ(std::get<ConnectionLostEvent>(events[4]).reason, "reset");
    EXPECT_EQ(connection.closes, 1);

    // The same sender is reused. A connection that is closed at the first read gives exactly one
    // ConnectionLost event with the fixed platform reason.
    ScriptedConnection closed({});
    run_push_reader(closed, sender);
    auto after_close = drain(receiver);
    ASSERT_EQ(after_close.size(), 1u);
    EXPECT_EQ(std::get<ConnectionLostEvent>(after_close[0]).reason, "closed by the platform");
}

// Answers `frames` heartbeat frames, then nothing: every later read waits for its deadline.
class QuietConnection : public PushConnection {
  public:
    explicit QuietConnection(int frames) : frames_(frames) {}
    void set_read_timeout(std::chrono::seconds) override {}
    // After the heartbeat frames, each read sleeps until the reader's deadline, or 5 s when none
    // is given, and then times out.
    PushRead read(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        if (frames_ > 0) {
            --frames_;
            return {PushReadKind::Text, "1|X"};
        }
        std::this_thread::sleep_until(deadline.value_or(std::chrono::steady_clock::now() + 5s));
        return {PushReadKind::TimedOut, {}};
    }
    void close() override { ++closes; }
    int closes = 0;

  private:
    int frames_;
};

// With a 50 ms heartbeat interval, the three "1|X" frames give no events. Two intervals without a
// frame end the stream, and the reason reports 0.1 s, which is twice 50 ms. The quiet reads before
// that add no heartbeat events here.
TEST(PushReader, TwoHeartbeatIntervalsWithoutAFrameEndTheStream) {
    QuietConnection connection(3);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    run_push_reader(connection, sender, 50ms);
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ConnectionLostEvent>(events[0]).reason, "no data for 0.1s");
    EXPECT_EQ(connection.closes, 1);
}

// With the receiver dropped before the reader starts, the reader still closes the connection once,
// whether the first read is a timeout or a frame.
TEST(PushReader, EndsWhenTheReceiverIsGone) {
    for (PushReadKind kind : {PushReadKind::TimedOut, PushReadKind::Text}) {
        std::deque<PushRead> reads(3, PushRead{kind, kQuoteFrame});
        ScriptedConnection connection(std::move(reads));
        auto [sender, receiver] = make_channel<BrokerEvent>();
        { auto gone = std::move(receiver); }
        run_push_reader(connection, sender);
        EXPECT_EQ(connection.closes, 1);
    }
}

// A stop requested before the reader starts still lets the first read happen. Its frame is
// dropped, the connection is closed, and no ConnectionLost event is sent.
TEST(PushReader, AStopEndsItAfterTheReadWithoutALostConnection) {
    ScriptedConnection connection(
        {{PushReadKind::Text, kQuoteFrame}, {PushReadKind::TimedOut, {}}});
    auto [sender, receiver] = make_channel<BrokerEvent>();
    std::stop_source stop;
    stop.request_stop();
    run_push_reader(connection, sender, std::nullopt, nullptr, nullptr, stop.get_token());
    EXPECT_TRUE(drain(receiver).empty()) << "the read the stop woke is not taken";
    EXPECT_EQ(connection.closes, 1);
}

// Waits up to `limit` for an event the predicate accepts.
template <typename Pred>
bool wait_event(Receiver<BrokerEvent>& events, std::chrono::milliseconds limit, Pred pred) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto next = events.recv_for(200ms);
        if (auto* e = std::get_if<BrokerEvent>(&next); e && pred(*e)) return true;
        if (std::holds_alternative<RecvStatus>(next) &&
            std::get<RecvStatus>(next) == RecvStatus::Closed) {
            return false;
        }
    }
    return false;
}

// Against the simulator, the silence fault must bring a heartbeat within 8 s, and the stream must
// keep working once the fault is lifted. After a subscribe, an AAPL quote with a bid must arrive,
// and the placed order must show up in an OrdersEvent matching quantity 3 and price 100.
TEST(PushStream, QuotesOrdersAndHeartbeatsFromTheSimulator) {
    SimProcess sim;
    auto session = connect_demo(sim_config(sim.base_url()));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_FALSE(session->state.positions.empty());
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started);
    Receiver<BrokerEvent>& events = started->events;

    // A platform gone quiet gives heartbeats, and the stream carries on afterwards.
    set_sim_fault(sim, "silence", true);
    EXPECT_TRUE(wait_event(events, 8000ms, [](const BrokerEvent& e) {
        return std::holds_alternative<HeartbeatEvent>(e);
    }));
    set_sim_fault(sim, "silence", false);
    ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(wait_event(events, 5000ms, [](const BrokerEvent& e) {
        auto* p = std::get_if<PriceUpdateEvent>(&e);
        return p && p->quote.symbol == "AAPL" && p->quote.bid;
    }));
    ::testing::internal::CaptureStderr();
    auto placed = session->handle->place_order("AAPL", "BUY", 3, "LIMIT", 100.0, "DAY",
                                               std::nullopt, std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_TRUE(wait_event(events, 5000ms, [](const BrokerEvent& e) {
        auto* o = std::get_if<OrdersEvent>(&e);
        if (!o) return false;
        for (const auto& order : o->orders) {
            if (order->quantity == 3.0 && order->limitPrice == 100.0) return true;
        }
        return false;
    }));
}

// Starting the stream must add exactly one thread. disconnect must return in under 3 s even while
// the reader sits in a long read, and it must remove that thread. It must not report a lost
// connection. Once the session is gone, the thread count must return to the first value.
TEST(PushStream, DisconnectWakesTheReaderAndLeavesNoThread) {
    using kestrel::testing::thread_count;
    SimProcess sim;
    const size_t before = thread_count();
    {
        auto session = connect_demo(sim_config(sim.base_url()));
        ASSERT_TRUE(session) << session.error().display();
        // The HTTP library may keep a thread of its own while the handle lives.
        const size_t connected = thread_count();
        auto started = std::move(*session->streamer).start();
        ASSERT_TRUE(started);
        EXPECT_EQ(thread_count(), connected + 1) << "the push reader alone";
        // A quiet platform leaves the reader inside a read that would last five seconds.
        set_sim_fault(sim, "silence", true);
        // The pause lets the reader enter the long read before disconnect is called.
        std::this_thread::sleep_for(300ms);
        const auto start = std::chrono::steady_clock::now();
        session->handle->disconnect();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "waited out the read";
        EXPECT_EQ(thread_count(), connected);
        EXPECT_FALSE(wait_event(started->events, 1000ms, [](const BrokerEvent& e) {
            return std::holds_alternative<ConnectionLostEvent>(e);
        })) << "our own disconnect reads as a lost connection";
    }
    EXPECT_EQ(thread_count(), before);
}

// With the simulator dropping the socket, the event channel must report Closed within 10 s.
TEST(PushStream, DroppedSocketEndsTheStream) {
    SimProcess sim(SimOptions::with_faults({"drop-socket"}));
    auto session = connect_demo(sim_config(sim.base_url()));
    ASSERT_TRUE(session) << session.error().display();
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started);
    auto until = std::chrono::steady_clock::now() + 10s;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < until) {
        auto next = started->events.recv_for(200ms);
        closed = std::holds_alternative<RecvStatus>(next) &&
                 std::get<RecvStatus>(next) == RecvStatus::Closed;
    }
    EXPECT_TRUE(closed);
}

// SSL_CERT_FILE set for the duration of one scope.
class TrustFile {
  public:
    explicit TrustFile(const std::string& path) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
        setenv("SSL_CERT_FILE", path.c_str(), 1);
    }
    ~TrustFile() {
        if (old_) {
            setenv("SSL_CERT_FILE", old_->c_str(), 1);
        } else {
            unsetenv("SSL_CERT_FILE");
        }
    }

  private:
    std::optional<std::string> old_;
};

// The first scope shows that the system trust file alone refuses the simulator's certificate with
// an Http error. With the simulator's certificate file, the whole session works over TLS: login,
// one push upgrade whose Origin is the base URL, and MSFT quotes after a subscribe.
TEST(PushStream, WholeSessionOverTls) {
    SimProcess sim(SimOptions::over_tls());
    {
        // The system trust store does not know the simulator's certificate.
        TrustFile system("/etc/ssl/certs/ca-certificates.crt");
        auto refused = connect_demo(sim_config(sim.base_url()));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::Http);
    }
    TrustFile trust(sim.cert_file());
    auto session = connect_demo(sim_config(sim.base_url()));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->state.current_account_id(), "PA1001");
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started);
    ASSERT_TRUE(session->handle->subscribe_quotes({"MSFT"}));
    EXPECT_TRUE(wait_event(started->events, 5000ms, [](const BrokerEvent& e) {
        auto* p = std::get_if<PriceUpdateEvent>(&e);
        return p && p->quote.symbol == "MSFT";
    }));
    auto upgrades = sim.requests_to("GET", "/client/connector");
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].header("Origin"), sim.base_url());
}

}  // namespace
}  // namespace kestrel::dxtrade::testing
