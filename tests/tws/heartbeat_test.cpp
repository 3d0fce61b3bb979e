// The client's watch on a TWS that stops answering: asked for its time after a quiet spell, the
// connection ended when even that goes unanswered, nothing extra while messages flow.

#include <gtest/gtest.h>

#include <thread>

#include "client_helpers.hpp"
#include "tws/client.hpp"
#include "tws_sim_process.hpp"

namespace tws::testing {
namespace {

using namespace std::chrono_literals;

// Short limits so the cases run in a second or two; the program keeps 10 s and 5 s.
Result<std::shared_ptr<Client>> connect_watching(const kestrel::testing::TwsSimProcess& sim,
                                                 LogLines& log) {
    ConnectOptions options;
    options.log = log.sink();
    options.quiet_limit = 300ms;
    options.answer_limit = 300ms;
    return Client::connect(sim.address(), 1, options);
}

bool ends_within(const Client& client, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (client.is_connected() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    return !client.is_connected();
}

kestrel::testing::TwsSimOptions still_market() {
    kestrel::testing::TwsSimOptions options;
    options.scenario_json = R"({"prices_move": false})";
    return options;
}

TEST(TwsHeartbeat, AQuietTwsIsAskedItsTimeAndTheConnectionStaysWhileItAnswers) {
    kestrel::testing::TwsSimProcess sim(still_market());
    LogLines log;
    auto client = connect_watching(sim, log);
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_GE(sim.wait_for("reqCurrentTime", 3, 10s).size(), 3u) << "each quiet spell asks again";
    EXPECT_TRUE((*client)->is_connected());
    EXPECT_FALSE((*client)->end_reason());
}

TEST(TwsHeartbeat, ASilentTwsEndsTheConnectionWithTheReason) {
    kestrel::testing::TwsSimProcess sim(still_market());
    LogLines log;
    auto client = connect_watching(sim, log);
    ASSERT_TRUE(client) << client.error().text;
    auto notices = (*client)->notices();
    sim.faults({"silence"});
    ASSERT_TRUE(ends_within(**client, 10s));
    EXPECT_EQ((*client)->end_reason(), std::string(kStoppedAnswering));
    EXPECT_TRUE(log.has(kStoppedAnswering));
    EXPECT_FALSE(sim.requests_named("reqCurrentTime").empty());
    // Whoever reads the connection's notices learns it is over (after the start-up ones).
    auto read = notices.next_for(5s);
    while (std::holds_alternative<Notice>(read)) read = notices.next_for(5s);
    EXPECT_TRUE(std::holds_alternative<Closed>(read));
}

TEST(TwsHeartbeat, NothingExtraIsSentWhileTicksFlow) {
    kestrel::testing::TwsSimOptions options;
    options.scenario_json = R"({"tick_ms": 50, "price_swing": 1.0})";
    kestrel::testing::TwsSimProcess sim(options);
    LogLines log;
    auto client = connect_watching(sim, log);
    ASSERT_TRUE(client) << client.error().text;
    auto line = (*client)->req_market_data(smart_stock("AAPL"));
    ASSERT_TRUE(line);
    // Ten quiet limits' worth of ticks.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) (void)line->next_for(100ms);
    EXPECT_TRUE((*client)->is_connected());
    EXPECT_TRUE(sim.requests_named("reqCurrentTime").empty());
}

}  // namespace
}  // namespace tws::testing
