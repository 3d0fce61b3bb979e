// What TWS's notices do to the session against the simulated TWS: broken data farms mark the
// quotes stale until their farm is back or a tick comes, a refused quote line is cancelled and
// asked for again on the next restore or selection, a silent TWS is noticed, an unset P&L is
// no figure.
#include <thread>

#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

struct NoticeSession : StartedSession {
    using StartedSession::StartedSession;
    AppState state;

    // Applies events until `done` accepts one (after it is applied); false after `limit`.
    bool until(const std::function<bool(const BrokerEvent&)>& done,
               std::chrono::milliseconds limit = 10s) {
        return wait_event(*events, limit, [&](const BrokerEvent& e) {
            state.apply(e);
            return done(e);
        });
    }
    bool status_says(const std::string& text) {
        return until([&](const BrokerEvent& e) {
            auto* notice = std::get_if<BrokerNoticeEvent>(&e);
            return notice && notice->text == text;
        });
    }
    bool quote_for(const std::string& symbol) {
        return until([&](const BrokerEvent&) { return state.quotes.contains(symbol); });
    }
};

TwsSimOptions frozen_prices(std::vector<std::string> faults = {}) {
    auto options = TwsSimOptions::with_faults(std::move(faults));
    options.scenario_json = R"({"prices_move": false})";
    return options;
}

struct FarmCase {
    int code;
    const char* text;
    int back;  // the notice that ends it, 0 when only a tick does
};

TEST(IbkrTwsNotices, BrokenFeedsMarkTheQuotesStaleUntilTheirFarmIsBack) {
    const FarmCase cases[] = {
        {2103, "Market data farm connection is broken:usfarm", 2104},
        {2105, "HMDS data farm connection is broken:ushmds", 2106},
        {2157, "Sec-def data farm connection is broken:secdefil", 2158},
        {2110,
         "Connectivity between Trader Workstation and server is broken. It will be restored "
         "automatically.",
         0},
        {1300, "TWS socket port has been reset and this connection is being dropped.", 0},
    };
    NoticeSession s(frozen_prices());
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    ASSERT_TRUE(s.quote_for("AAPL"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Farm chatter first: it must not reach the status line.
        s.sim.notice(2107, "HMDS data farm connection is inactive but should be available");
        s.sim.notice(2119, "Market data farm is connecting:usfarm");
        s.sim.notice(c.code, c.text);
        ASSERT_TRUE(s.status_says(c.text));
        EXPECT_TRUE(s.state.stale_quotes.contains("AAPL"));
        if (c.back == 0) {
            // Only data coming again ends it: ask for the line afresh, its first tick clears.
            s.sim.lose_connectivity(50ms, true);
            ASSERT_TRUE(s.until([&](const BrokerEvent&) { return s.state.stale_quotes.empty(); }));
            continue;
        }
        // Another farm's return does not end this outage; its own does.
        s.sim.notice(c.back == 2104 ? 2106 : 2104, "Some other farm is OK");
        s.sim.notice(c.back, "Data farm connection is OK");
        ASSERT_TRUE(s.until([](const BrokerEvent& e) {
            auto* stale = std::get_if<QuotesStaleEvent>(&e);
            return stale && !stale->stale;
        }));
        EXPECT_TRUE(s.state.stale_quotes.empty());
        EXPECT_EQ(s.sim.requests_named("reqMktData").size(), 1u)
            << "a farm coming back needs no new request";
    }
}

TEST(IbkrTwsNotices, ARefusedLineIsCancelledMarkedAndAskedAgainOnRestoreAndSelection) {
    NoticeSession s(frozen_prices());
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    ASSERT_TRUE(s.quote_for("AAPL"));
    const std::string ticker = s.sim.wait_for("reqMktData")[0]["fields"]["tickerId"];

    auto refused = [&] {
        return s.until([](const BrokerEvent& e) {
            auto* status = std::get_if<MarketDataStatusEvent>(&e);
            return status && status->unavailable == "competing live session";
        });
    };
    auto live_again = [&] {
        return s.until([](const BrokerEvent& e) {
            auto* status = std::get_if<MarketDataStatusEvent>(&e);
            return status && !status->unavailable;
        });
    };
    ASSERT_EQ(s.sim.notice(10197, "No market data during competing live session", "AAPL"), 1);
    ASSERT_TRUE(refused());
    auto cancels = s.sim.wait_for("cancelMktData");
    ASSERT_EQ(cancels.size(), 1u) << "TWS keeps streaming a line nobody cancels";
    EXPECT_EQ(cancels[0]["fields"]["tickerId"], ticker);
    EXPECT_TRUE(s.state.quotes.contains("AAPL")) << "the last quote stays, marked";
    EXPECT_EQ(s.handle().quote_lines().held(), std::vector<std::string>{"AAPL"});

    // TWS restores its link with data lost: the refused line is asked for again and lives.
    s.sim.lose_connectivity(50ms, true);
    ASSERT_TRUE(live_again());
    EXPECT_EQ(s.sim.wait_for("reqMktData", 2).size(), 2u);

    // Refused again, then the symbol selected again: asked for once more.
    ASSERT_EQ(s.sim.notice(10197, "No market data during competing live session", "AAPL"), 1);
    ASSERT_TRUE(refused());
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    ASSERT_TRUE(live_again());
    EXPECT_EQ(s.sim.wait_for("reqMktData", 3).size(), 3u);
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.sim.requests_named("reqMktData").size(), 3u) << "a live line is not asked twice";
}

TEST(IbkrTwsNotices, ASilentTwsIsALostConnection) {
    NoticeSession s(frozen_prices());
    s.sim.faults({"silence"});
    std::optional<std::string> reason;
    ASSERT_TRUE(s.until(
        [&](const BrokerEvent& e) {
            if (auto* lost = std::get_if<ConnectionLostEvent>(&e)) reason = lost->reason;
            return reason.has_value();
        },
        30s));
    EXPECT_EQ(reason, "TWS stopped answering");
    EXPECT_FALSE(s.sim.requests_named("reqCurrentTime").empty());
}

TEST(IbkrTwsNotices, AnUnsetDailyPnlIsNoFigure) {
    NoticeSession s(frozen_prices({"unset-pnl"}));
    std::optional<AccountMetrics> metrics;
    ASSERT_TRUE(s.until([&](const BrokerEvent& e) {
        auto* m = std::get_if<MetricsEvent>(&e);
        if (m && m->metrics.openPl) metrics = m->metrics;
        return metrics.has_value();
    }));
    EXPECT_FALSE(metrics->dayNetPl) << *metrics->dayNetPl;
}

}  // namespace
}  // namespace kestrel::ibkr::testing
