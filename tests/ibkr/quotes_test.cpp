// Quotes on IBKR: market-data lines against the simulated TWS (subscribe, change, delayed and
// missing data, disconnect) and the coalescing of a tick burst, fed as the client's reader would.
#include <fmt/format.h>

#include <cmath>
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

// A line read as the client's reader fills it: ticks, and a mark wherever it had drained what
// it received. A thread stands in for the session thread: it reads the line whenever the queue
// rings and when folded ticks fall due.
struct FedLine {
    FedLine() { line.replace(tws::Subscription<tws::MarketData>(queue, 1, nullptr)); }
    ~FedLine() {
        line.cancel();
        reader = {};  // stops and joins before the line goes
    }
    // Starts the reader: what was fed before is already waiting, as after a fast read.
    void start() {
        auto [tx, rx] = make_channel<BrokerEvent>();
        receiver.emplace(std::move(rx));
        reader = std::jthread([this, tx = std::move(tx)](std::stop_token stop) {
            uint64_t rung = 0;
            while (line.reader.drain(line, tx, [](QuoteLine&) { return false; })) {
                const auto idle = std::chrono::steady_clock::now() + 1s;
                rung = doorbell->wait(rung, line.reader.due().value_or(idle), stop);
                if (stop.stop_requested()) return;
            }
        });
    }
    void tick(int field, double price) {
        queue->push(tws::MarketData(tws::TickPrice{field, price, 1, false, false, false}));
    }
    void drained() { queue->push(tws::MarketData(tws::TicksDrained{})); }
    // The next quote published; an empty one when none comes.
    PriceQuote next_quote() {
        PriceQuote quote;
        wait_event(*receiver, 10s, [&](const BrokerEvent& e) {
            quote = std::get<PriceUpdateEvent>(e).quote;
            return true;
        });
        return quote;
    }

    std::shared_ptr<tws::Doorbell> doorbell = std::make_shared<tws::Doorbell>();
    std::shared_ptr<tws::detail::Queue<tws::MarketData>> queue =
        std::make_shared<tws::detail::Queue<tws::MarketData>>(doorbell);
    QuoteLine line{"AAPL"};
    std::optional<Receiver<BrokerEvent>> receiver;
    std::jthread reader;
};

// Whether a published quote's prices all belong to the update around `level`.
bool from_one_update(const PriceQuote& q, double low, double high) {
    auto near = [](std::optional<double> v, double level) {
        return !v || std::abs(*v - level) < 1.0;
    };
    return (near(q.bid, low) && near(q.ask, low) && near(q.last, low)) ||
           (near(q.bid, high) && near(q.ask, high) && near(q.last, high));
}

TEST(IbkrQuotes, PublishedQuotesNeverMixTwoUpdatesAndAFloodIsPaced) {
    FedLine fed;
    fed.start();
    // 1,000 updates swinging between far-apart levels, bid, ask and last apart, each followed by
    // the mark of a drained reader: every quote published is one update, at most one per
    // interval.
    constexpr int kUpdates = 1000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kUpdates; ++i) {
        const double level = i % 2 == 0 ? 100.0 : 110.0;
        fed.tick(1, level - 0.01);
        fed.tick(2, level + 0.01);
        fed.tick(4, level);
        fed.drained();
    }
    const double final_level = (kUpdates - 1) % 2 == 0 ? 100.0 : 110.0;
    AppState state;
    int events = 0;
    int mixed = 0;
    ASSERT_TRUE(wait_event(*fed.receiver, 10s, [&](const BrokerEvent& e) {
        const auto& q = std::get<PriceUpdateEvent>(e).quote;
        ++events;
        if (!from_one_update(q, 100.0, 110.0)) ++mixed;
        state.apply(e);
        return state.quotes["AAPL"].last == final_level && state.quotes["AAPL"].ask &&
               *state.quotes["AAPL"].ask == final_level + 0.01;
    }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(mixed, 0) << "of " << events << " quotes";
    const auto bound =
        2 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) / kQuoteInterval;
    EXPECT_LE(events, bound) << "events " << events;
}

TEST(IbkrQuotes, AFirstQuoteWaitsForItsSecondSideAndAHalfUpdateWaitsForTheRest) {
    FedLine fed;
    fed.tick(1, 99.99);
    fed.drained();  // the bid alone: not shown while the ask may still come
    fed.tick(2, 100.01);
    fed.drained();
    fed.start();
    const PriceQuote first = fed.next_quote();
    EXPECT_EQ(first.bid, 99.99);
    EXPECT_EQ(first.ask, 100.01);

    // A bid with no drained mark after it is half an update: it waits for the ask however long.
    fed.tick(1, 109.99);
    auto none = fed.receiver->recv_for(200ms);
    EXPECT_FALSE(std::holds_alternative<BrokerEvent>(none));
    fed.tick(2, 110.01);
    fed.drained();
    const PriceQuote second = fed.next_quote();
    EXPECT_EQ(second.bid, 109.99);
    EXPECT_EQ(second.ask, 110.01);
}

TEST(IbkrQuotes, AFirstQuoteWithOneSideShowsAfterTheInterval) {
    FedLine fed;
    fed.tick(4, 50.0);
    fed.drained();
    fed.start();
    const PriceQuote first = fed.next_quote();
    EXPECT_EQ(first.last, 50.0);
    EXPECT_FALSE(first.bid);
}

TEST(IbkrQuotes, EveryQuoteFromASwingingTwsIsOneUpdate) {
    TwsSimOptions options;
    options.scenario_json = R"({"price_swing": 10.0, "tick_ms": 10})";
    QuoteSession s(options);
    ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
    // AAPL starts at 189.50 and swings to 199.50 and back every 10 ms: 1,000 updates.
    int events = 0;
    int mixed = 0;
    std::string example;
    wait_event(*s.events, 10s, [&](const BrokerEvent& e) {
        const auto* price = std::get_if<PriceUpdateEvent>(&e);
        if (!price) return false;
        ++events;
        if (!from_one_update(price->quote, 189.50, 199.50)) {
            if (mixed++ == 0)
                example = fmt::format("bid {} ask {} last {}", price->quote.bid.value_or(0),
                                      price->quote.ask.value_or(0), price->quote.last.value_or(0));
        }
        return false;
    });
    EXPECT_GT(events, 20);
    EXPECT_EQ(mixed, 0) << "of " << events << " quotes, first " << example;
    s.handle().disconnect();
}

}  // namespace
}  // namespace kestrel::ibkr::testing
