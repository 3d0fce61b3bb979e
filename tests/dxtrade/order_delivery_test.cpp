// Order changes against a misbehaving platform: at most one request per call, a lost or late
// answer said as an unknown outcome, and a session the platform ended noticed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "connector_helpers.hpp"

namespace kestrel::dxtrade::testing {
namespace {

using namespace std::chrono_literals;

BrokerSession connected(const SimProcess& sim) {
    auto session = connect_demo(sim_config(sim.base_url()));
    EXPECT_TRUE(session) << session.error().display();
    return std::move(*session);
}

void post_control(const SimProcess& sim, const std::string& path) {
    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    auto r = (*client)->send(Method::Post, sim.base_url() + path, {}, std::string());
    ASSERT_TRUE(r) << r.error().describe();
}

// The stream's last word: the reason of its ConnectionLostEvent, or empty when none came.
std::string lost_reason(Receiver<BrokerEvent>& events, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto next = events.recv_for(200ms);
        if (auto* e = std::get_if<BrokerEvent>(&next)) {
            if (auto* lost = std::get_if<ConnectionLostEvent>(e)) return lost->reason;
        } else if (std::get<RecvStatus>(next) == RecvStatus::Closed) {
            return {};
        }
    }
    return {};
}

Result<std::string> buy(BrokerHandle& handle) {
    ::testing::internal::CaptureStderr();
    auto placed =
        handle.place_order("AAPL", "BUY", 1, "LIMIT", 100.0, "DAY", std::nullopt, std::nullopt);
    (void)::testing::internal::GetCapturedStderr();
    return placed;
}

// The platform carries out the request and the link goes before its answer. A pooled connection
// that dies like this is one curl would write the request on again by itself; the platform would
// then hold two orders.
TEST(OrderDelivery, ACutAnswerIsAnUnknownOutcomeAndNeverASecondRequest) {
    SimProcess sim(SimOptions::with_faults({"drop-after-order"}));
    BrokerSession session = connected(sim);
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::function<Result<std::string>(BrokerHandle&)> call;
    };
    const Case cases[] = {
        {"order", "POST", "/api/orders/single", buy},
        {"close", "POST", "/api/positions/close",
         [](BrokerHandle& h) { return h.close_position("", "TSLA"); }},
        {"order again on the same handle", "POST", "/api/orders/single", buy},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t before = sim.requests_to(k.method, k.path).size();
        auto result = k.call(*session.handle);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::OutcomeUnknown) << result.error().display();
        EXPECT_EQ(result.error().display(), kOutcomeUnknownText);
        EXPECT_EQ(sim.requests_to(k.method, k.path).size(), before + 1);
    }
}

// An answer later than the client waits is no failure: the order stands on the platform.
TEST(OrderDelivery, ALateAnswerIsAnUnknownOutcome) {
    SimOptions options = SimOptions::with_faults({"slow-orders"});
    options.scenario_json = R"({"slow_answer_ms": 12000})";
    SimProcess sim(options);
    BrokerSession session = connected(sim);
    auto result = buy(*session.handle);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::OutcomeUnknown) << result.error().display();
    EXPECT_EQ(sim.requests_to("POST", "/api/orders/single").size(), 1u);
}

// However the platform says the session is over, no answer is taken for a confirmation, nothing
// more is sent on it, and the push channel ends with the reason the screen shows.
// The session's HTTP client serves several requests at once: an order never waits for the
// answer to a refresh, and a disconnect ends what is still waiting.
TEST(OrderDelivery, AnOrderGoesOutBesideASlowRequestAndADisconnectEndsThatRequest) {
    SimProcess sim(SimOptions::with_faults({"slow-history"}));
    BrokerSession session = connected(sim);
    BrokerHandle& handle = *session.handle;
    auto history = std::async(std::launch::async, [&] { return handle.request_order_history(0, 1); });
    ASSERT_EQ(sim.wait_for("POST", "/api/orders/historyToOrders").size(), 1u);
    ASSERT_TRUE(buy(handle));
    EXPECT_EQ(sim.requests_to("POST", "/api/orders/single").size(), 1u);
    EXPECT_EQ(history.wait_for(0s), std::future_status::timeout)
        << "the order waited for the slow answer";
    handle.disconnect();
    EXPECT_EQ(history.wait_for(3s), std::future_status::ready);
    EXPECT_FALSE(buy(handle));
    EXPECT_EQ(sim.requests_to("POST", "/api/orders/single").size(), 1u);
}

TEST(OrderDelivery, AnEndedSessionIsNoticed) {
    struct Case {
        const char* name;
        const char* fault;  // empty: the platform pushes the expiry instead
    };
    for (const Case k : {Case{"API calls sent to the login page", "api-redirect"},
                         Case{"API calls refused", "api-401"}, Case{"expiry push", ""}}) {
        SCOPED_TRACE(k.name);
        SimProcess sim;
        BrokerSession session = connected(sim);
        auto started = std::move(*session.streamer).start();
        ASSERT_TRUE(started);
        if (*k.fault) {
            set_sim_fault(sim, k.fault, true);
            auto result = buy(*session.handle);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ErrorKind::SessionEnded) << result.error().display();
        } else {
            post_control(sim, "/__sim/expire-sessions");
        }
        EXPECT_EQ(lost_reason(started->events, 15s), kSessionEndedText);
        const size_t orders = sim.requests_to("POST", "/api/orders/single").size();
        auto after = session.handle->close_position("", "TSLA");
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().kind, ErrorKind::SessionEnded);
        EXPECT_EQ(sim.requests_to("POST", "/api/orders/single").size(), orders);
        EXPECT_TRUE(sim.requests_to("POST", "/api/positions/close").empty());
    }
}

}  // namespace
}  // namespace kestrel::dxtrade::testing
