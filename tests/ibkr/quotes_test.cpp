// Quotes on IBKR: market-data lines against the simulated TWS (subscribe, change, delayed and
// missing data, disconnect) and the coalescing of a tick burst, fed as the client's reader would.
#include <thread>

#include "../../core/src/ibkr/quote_lines.hpp"
#include "../../core/src/ibkr/quote_ticks.hpp"
#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

struct QuoteSession : StartedSession {
    using StartedSession::StartedSession;
    AppState state;

    // Applies events until `done` holds for the state; false after `limit`.
    bool apply_until(const std::function<bool(const AppState&)>& done,
                     std::chrono::milliseconds limit = 10s) {
        return wait_event(*events, limit, [&](const BrokerEvent& e) {
            state.apply(e);
            return done(state);
        });
    }
};

bool has_full_quote(const AppState& state, const std::string& symbol) {
    auto q = state.quotes.find(symbol);
    return q != state.quotes.end() && q->second.bid && q->second.ask && q->second.last;
}

TEST(IbkrQuotes, LinesFollowTheListAndDisconnectCancelsThem) {
    QuoteSession s;
    EXPECT_TRUE(s.handle().quote_lines().held().empty()) << "a fresh session holds no line";
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    ASSERT_TRUE(s.apply_until([](const AppState& st) { return has_full_quote(st, "AAPL"); }));
    const auto& aapl = s.state.quotes.at("AAPL");
    EXPECT_LT(*aapl.bid, *aapl.ask);
    EXPECT_TRUE(aapl.time);

    auto requested = s.sim.wait_for("reqMktData");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0]["fields"]["symbol"], "AAPL");
    EXPECT_EQ(requested[0]["fields"]["secType"], "STK");
    EXPECT_EQ(requested[0]["fields"]["exchange"], "SMART");
    EXPECT_EQ(requested[0]["fields"]["currency"], "USD");
    const std::string aapl_ticker = requested[0]["fields"]["tickerId"];

    // The same list again opens nothing; a new list cancels what it no longer names.
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    ASSERT_TRUE(s.handle().subscribe_quotes({"AMD", "TSLA"}));
    auto cancels = s.sim.wait_for("cancelMktData");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["fields"]["tickerId"], aapl_ticker);
    EXPECT_EQ(s.sim.wait_for("reqMktData", 3).size(), 3u);
    EXPECT_EQ(s.handle().quote_lines().held(), (std::vector<std::string>{"AMD", "TSLA"}));
    ASSERT_TRUE(s.apply_until([](const AppState& st) { return has_full_quote(st, "TSLA"); }));

    s.handle().disconnect();
    EXPECT_EQ(s.sim.wait_for("cancelMktData", 3).size(), 3u);
    EXPECT_TRUE(s.handle().quote_lines().held().empty());
    EXPECT_EQ(s.handle().subscribe_quotes({"AAPL"}).error(),
              Error::config("IBKR client disconnected"));
}

TEST(IbkrQuotes, DelayedDataIsAskedForUsedAndMarked) {
    QuoteSession s(TwsSimOptions::with_faults({"delayed-only"}));
    ASSERT_TRUE(s.handle().subscribe_quotes({"MSFT"}));
    ASSERT_TRUE(s.apply_until([](const AppState& st) {
        auto feed = st.market_data.find("MSFT");
        return has_full_quote(st, "MSFT") && feed != st.market_data.end() && feed->second.delayed;
    }));
    EXPECT_FALSE(s.state.market_data.at("MSFT").unavailable);
    auto type = s.sim.wait_for("reqMarketDataType");
    ASSERT_EQ(type.size(), 1u);
    EXPECT_EQ(type[0]["fields"]["marketDataType"], "3");
    s.handle().disconnect();
}

TEST(IbkrQuotes, NoDataShowsWhyAndNoQuote) {
    QuoteSession s(TwsSimOptions::with_faults({"no-data"}));
    ASSERT_TRUE(s.handle().subscribe_quotes({"MSFT"}));
    ASSERT_TRUE(s.apply_until([](const AppState& st) {
        auto feed = st.market_data.find("MSFT");
        return feed != st.market_data.end() && feed->second.unavailable;
    }));
    EXPECT_TRUE(s.state.market_data.at("MSFT").unavailable->starts_with("354: "))
        << *s.state.market_data.at("MSFT").unavailable;
    EXPECT_FALSE(s.state.quotes.contains("MSFT"));
    s.handle().disconnect();
}

TEST(IbkrQuotes, ABurstOfTicksBecomesAFewQuotesEndingAtTheLatest) {
    auto queue = std::make_shared<tws::detail::Queue<tws::MarketData>>();
    QuoteLine line("AAPL");
    ASSERT_TRUE(line.replace(tws::Subscription<tws::MarketData>(queue, 1, nullptr)));
    auto [sender, receiver] = make_channel<BrokerEvent>();
    std::thread reader([&line, sender = std::move(sender)] {
        read_quote_line(line, sender, [](QuoteLine&) { return false; });
    });

    constexpr int kTicks = 10'000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTicks; ++i) {
        const double price = 100.0 + i * 0.01;
        queue->push(tws::MarketData(tws::TickPrice{1 + (i % 2), price, 1, false, false, false}));
    }
    queue->push(tws::MarketData(tws::TickPrice{4, 150.0, 1, false, false, false}));
    AppState state;
    int events = 0;
    ASSERT_TRUE(wait_event(receiver, 10s, [&](const BrokerEvent& e) {
        ++events;
        state.apply(e);
        const auto& q = state.quotes["AAPL"];
        return q.last == 150.0;
    }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    line.cancel();
    reader.join();

    const auto& q = state.quotes.at("AAPL");
    EXPECT_DOUBLE_EQ(*q.ask, 100.0 + (kTicks - 1) * 0.01);
    EXPECT_DOUBLE_EQ(*q.bid, 100.0 + (kTicks - 2) * 0.01);
    // One event at once, then at most one per 50 ms while the burst drains.
    const auto bound =
        2 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) / kQuoteInterval;
    EXPECT_LE(events, bound) << "events " << events;
}

}  // namespace
}  // namespace kestrel::ibkr::testing
