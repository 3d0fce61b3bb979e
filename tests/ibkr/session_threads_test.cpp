// The threads of an IBKR session: the client's reader and one session thread serve every
// subscription and quote line, and a disconnect, ours or TWS's, leaves none of them behind.
#include "ibkr_helpers.hpp"
#include "thread_count.hpp"

namespace kestrel::ibkr::testing {
namespace {

using kestrel::testing::thread_count;

TEST(IbkrSessionThreads, TwoThreadsServeTheSessionAndDisconnectJoinsThem) {
    TwsSimProcess sim;
    const size_t before = thread_count();
    {
        auto session = connect(sim_config(sim.address()));
        ASSERT_TRUE(session) << session.error().display();
        auto started = std::move(*session->streamer).start();
        ASSERT_TRUE(started);
        ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL", "AMD", "TSLA"}));
        ASSERT_TRUE(wait_event(started->events, 10s, [](const BrokerEvent& e) {
            auto* price = std::get_if<PriceUpdateEvent>(&e);
            return price && price->quote.symbol == "TSLA";
        }));
        EXPECT_EQ(thread_count(), before + 2) << "the reader and the session thread, whatever "
                                                 "the number of quote lines";
        session->handle->disconnect();
        EXPECT_EQ(thread_count(), before);
        EXPECT_TRUE(wait_closed(started->events, 5s));
    }
    EXPECT_EQ(thread_count(), before);
}

TEST(IbkrSessionThreads, TwsClosingTheSocketEndsTheSessionThread) {
    StartedSession s;
    const size_t before = thread_count();
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    s.sim.drop_connections();
    // The session thread ends the session itself and cannot join itself: the handle's next
    // disconnect does.
    ASSERT_TRUE(wait_closed(*s.events, 10s));
    s.handle().disconnect();
    EXPECT_EQ(thread_count(), before - 2);
}

}  // namespace
}  // namespace kestrel::ibkr::testing
