// The IBKR session's connection health against the simulated TWS: TWS losing its own link to IB
// (1100) and getting it back with its data dropped (1101) or kept (1102), the API socket closing,
// and a disconnect of our own, which must not look like a lost connection.
#include <thread>

#include "../../core/src/ibkr/link_watch.hpp"
#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

struct LinkSession : StartedSession {
    template <class E>
    std::optional<E> next_of(std::chrono::milliseconds limit = 10s) {
        std::optional<E> found;
        wait_event(*events, limit, [&](const BrokerEvent& e) {
            if (auto* wanted = std::get_if<E>(&e)) found = *wanted;
            return found.has_value();
        });
        return found;
    }
    bool quote_for(const std::string& symbol, std::chrono::milliseconds limit = 10s) {
        return wait_event(*events, limit, [&](const BrokerEvent& e) {
            auto* price = std::get_if<PriceUpdateEvent>(&e);
            return price && price->quote.symbol == symbol;
        });
    }
    // Waits until the simulator holds `lines` market-data lines and `pnl` P&L subscriptions.
    bool sim_holds(int lines, int pnl) {
        for (int i = 0; i < 200; ++i) {
            auto held = sim.sessions();
            if (held.size() == 1 && held[0]["market_data_lines"] == lines &&
                held[0]["pnl_subscriptions"] == pnl)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

struct Restore {
    bool data_lost;
    size_t market_data_requests;  // for the one symbol, after the outage
    size_t pnl_requests;
};

class IbkrLinkRestore : public ::testing::TestWithParam<Restore> {};

TEST_P(IbkrLinkRestore, LostWithTwsTextThenRestoredWithQuotesFlowingAgain) {
    const Restore& c = GetParam();
    LinkSession s;
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    ASSERT_TRUE(s.quote_for("AAPL"));

    s.sim.lose_connectivity(500ms, c.data_lost);
    auto lost = s.next_of<ConnectionLostEvent>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->reason, "Connectivity between IB and Trader Workstation has been lost.");
    ASSERT_TRUE(s.next_of<ConnectionRestoredEvent>());
    // Nothing flows from TWS during the outage: a quote now comes from a line that is live.
    EXPECT_TRUE(s.quote_for("AAPL")) << "no quotes after the restore";
    EXPECT_TRUE(s.sim_holds(1, 1));
    EXPECT_EQ(s.sim.requests_named("reqMktData").size(), c.market_data_requests);
    EXPECT_EQ(s.sim.requests_named("reqPnL").size(), c.pnl_requests);
    EXPECT_EQ(s.handle().quote_lines().held(), std::vector<std::string>{"AAPL"});
}

INSTANTIATE_TEST_SUITE_P(Tws, IbkrLinkRestore,
                         ::testing::Values(Restore{true, 2, 2}, Restore{false, 1, 1}),
                         [](const ::testing::TestParamInfo<Restore>& info) {
                             return info.param.data_lost ? "DataLost" : "DataMaintained";
                         });

TEST(IbkrLink, SocketClosedByTwsIsLostAndEndsTheSession) {
    LinkSession s;
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    ASSERT_TRUE(s.quote_for("AAPL"));
    s.sim.drop_connections();
    auto lost = s.next_of<ConnectionLostEvent>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->reason, kSocketClosedReason);
    // Every thread lets go of the channel, so the program knows to connect afresh.
    EXPECT_TRUE(wait_closed(*s.events, 5s)) << "a connector thread outlived the lost socket";
    EXPECT_EQ(s.handle().client().error(), Error::config("IBKR client disconnected"));
}

TEST(IbkrLink, OwnDisconnectIsNotALostConnection) {
    LinkSession s;
    ASSERT_TRUE(s.next_of<MetricsEvent>());
    s.handle().disconnect();
    bool lost = false;
    wait_event(*s.events, 5s, [&](const BrokerEvent& e) {
        lost = lost || std::holds_alternative<ConnectionLostEvent>(e);
        return false;
    });
    EXPECT_FALSE(lost);
    EXPECT_TRUE(wait_closed(*s.events, 1s));
}

}  // namespace
}  // namespace kestrel::ibkr::testing
