/*
 * Drives AppState::apply with short event sequences and checks what it leaves behind. The builders
 * in the unnamed namespace set only the field a case looks at. A parameterized table covers which
 * account order and position lists belong to, including lists that arrive before a current account
 * is known. Single tests cover the metrics cache, partial quotes, instrument upserts that name
 * positions, short locates and routes, and debug lines read from a child process.
 */
#include "kestrel/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace kestrel;

namespace {

// Sets only the id; the other fields are empty and the trailing flag is true.
Account account(const std::string& id) { return Account{id, {}, {}, {}, {}, true}; }
// Both A and B are always listed as available; the current account stays empty for nullopt, and
// any id, even one not listed, is taken as current.
AccountsEvent accounts_with_current(const std::optional<std::string>& current) {
    AccountsEvent e{{account("A"), account("B")}, std::nullopt};
    if (current) e.current = account(*current);
    return e;
}
Order order(const std::string& id) {
    Order o;
    o.orderId = id;
    return o;
}
Position position(const std::string& symbol) {
    Position p;
    p.symbol = symbol;
    return p;
}
AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}
// Orders are held through pointers; an order without an id shows as "?" so the comparison fails
// readably rather than failing on an empty optional.
std::vector<std::string> order_ids(const AppState& s) {
    std::vector<std::string> ids;
    for (const auto& o : s.orders) ids.push_back(o->orderId.value_or("?"));
    return ids;
}

}  // namespace

// One row: name becomes the test's suffix, and the expectations are the order ids in list order
// and the position count.
struct OrdersCase {
    const char* name;
    std::vector<BrokerEvent> events;
    std::vector<std::string> expected_orders;
    size_t expected_positions;
};

class OrdersRouting : public ::testing::TestWithParam<OrdersCase> {};

TEST_P(OrdersRouting, Applies) {
    AppState s;
    for (auto e : GetParam().events) s.apply(std::move(e));
    EXPECT_EQ(order_ids(s), GetParam().expected_orders);
    EXPECT_EQ(s.positions.size(), GetParam().expected_positions);
    EXPECT_TRUE(s.pending_orders.empty() || !s.current_account);
}

// The rows pin down these rules: a list for another account is dropped, and an empty id applies at
// once. Early lists wait and are installed only if their account becomes current, and a later
// waiting list replaces the earlier one. A new current account, by accounts event or by switch,
// empties both lists, while the same account or an unknown switch target keeps them.
INSTANTIATE_TEST_SUITE_P(
    Table, OrdersRouting,
    ::testing::Values(OrdersCase{"other_account_ignored",
                               {accounts_with_current("A"), OrdersEvent{"A", {order("1")}},
                                OrdersEvent{"B", {order("2")}}},
                               {"1"},
                               0},
                    OrdersCase{"empty_id_always_applies",
                               {accounts_with_current("A"), OrdersEvent{"", {order("9")}}},
                               {"9"},
                               0},
                    OrdersCase{"buffered_then_installed",
                               {OrdersEvent{"A", {order("1")}},
                                PositionsEvent{"A", {position("X")}}, accounts_with_current("A")},
                               {"1"},
                               1},
                    OrdersCase{"buffered_for_other_account_discarded",
                               {OrdersEvent{"A", {order("1")}},
                                PositionsEvent{"A", {position("X")}}, accounts_with_current("B")},
                               {},
                               0},
                    OrdersCase{
                        "second_buffered_list_wins",
                        {OrdersEvent{"A", {order("1")}}, OrdersEvent{"A", {order("2"), order("3")}},
                         accounts_with_current("A")},
                        {"2", "3"},
                        0},
                    OrdersCase{"same_current_keeps_lists",
                               {accounts_with_current("A"), OrdersEvent{"A", {order("1")}},
                                accounts_with_current("A")},
                               {"1"},
                               0},
                    OrdersCase{"new_current_empties_lists",
                               {accounts_with_current("A"), OrdersEvent{"A", {order("1")}},
                                PositionsEvent{"A", {position("X")}}, accounts_with_current("B")},
                               {},
                               0},
                    OrdersCase{"switch_to_unknown_changes_nothing",
                               {accounts_with_current("A"), OrdersEvent{"A", {order("1")}},
                                AccountSwitchedEvent{"Z"}},
                               {"1"},
                               0},
                    OrdersCase{"switch_to_same_keeps_lists",
                               {accounts_with_current("A"), OrdersEvent{"A", {order("1")}},
                                AccountSwitchedEvent{"A"}},
                               {"1"},
                               0},
                    OrdersCase{"switch_to_other_empties_lists",
                               {accounts_with_current("A"), OrdersEvent{"A", {order("1")}},
                                AccountSwitchedEvent{"B"}},
                               {},
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateMetrics, CacheAndCurrentAccount) {
    AppState s;
    s.apply(accounts_with_current("A"));
    // Metrics for an account that is not current go only to the per-account cache.
    s.apply(MetricsEvent{metrics_with_equity(1), "A"});
    s.apply(MetricsEvent{metrics_with_equity(2), "B"});
    EXPECT_EQ(s.metrics->equity, 1.0);  // B only reached the cache
    s.apply(AccountSwitchedEvent{"B"});
    EXPECT_EQ(s.metrics->equity, 2.0);

    s.apply(MetricsEvent{metrics_with_equity(3), ""});  // applied, not cached
    EXPECT_EQ(s.metrics->equity, 3.0);
    // The cache holds A and B; the empty-id event above did not add an entry.
    EXPECT_EQ(s.metrics_cache.size(), 2u);
    EXPECT_EQ(s.metrics_cache.at("B").equity, 2.0);

    // Switching to the current account still reloads metrics from the cache.
    s.apply(AccountSwitchedEvent{"B"});
    // Equity drops back from 3 to 2, so the cached value replaced the one applied without an id.
    EXPECT_EQ(s.metrics->equity, 2.0);

    // A new current account takes its metrics from the cache, or none.
    AppState fresh;
    fresh.apply(accounts_with_current("A"));
    fresh.apply(MetricsEvent{metrics_with_equity(1), "A"});
    fresh.apply(accounts_with_current("B"));
    // B has nothing cached in this state, so A's equity of 1 is cleared rather than kept.
    EXPECT_FALSE(fresh.metrics.has_value());
}

TEST(StateQuotes, PartialUpdatesMerge) {
    AppState s;
    s.apply(PriceUpdateEvent{PriceQuote{"X", {}, 10.5, {}, {}}});
    s.apply(PriceUpdateEvent{PriceQuote{"X", 10.4, {}, {}, 7}});
    const PriceQuote& q = s.quotes.at("X");
    EXPECT_EQ(q.bid, 10.4);
    EXPECT_EQ(q.ask, 10.5);
    EXPECT_EQ(q.last, std::nullopt);
    EXPECT_EQ(q.time, 7);
}

TEST(StateInstruments, UpsertBySymbolAndFillPositionSymbols) {
    AppState s;
    Instrument first;
    first.id = "123";
    first.symbol = "AAPL";
    first.description = "old";
    Instrument second = first;
    second.description = "new";
    // Both entries share symbol AAPL, so the second overwrites the first in place.
    s.apply(InstrumentsEvent{{first, second}});
    ASSERT_EQ(s.instruments.size(), 1u);
    EXPECT_EQ(s.instruments[0].description, "new");

    Position known;
    known.positionKey = PositionKey{"123", "P1"};
    Position unknown;
    unknown.positionKey = PositionKey{"999", "P2"};
    // A position takes its symbol from the instrument whose id matches the first part of its key;
    // id 999 matches none and stays without a symbol.
    s.apply(PositionsEvent{"", {known, unknown}});
    EXPECT_EQ(s.positions[0].symbol, "AAPL");
    EXPECT_EQ(s.positions[1].symbol, std::nullopt);
}

Instrument instrument(std::optional<std::string> symbol, std::string description,
                      std::optional<std::string> id = std::nullopt) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    i.description = std::move(description);
    return i;
}

// Symbol-less entries compare equal to each other, so they share one slot too; traced by hand, the
// list ends as a2, n3, b2, c2, d1.
TEST(StateInstruments, MergeMatchesAFrontToBackSearch) {
    // Messages with repeats, symbol-less entries and symbols already known, against the plain
    // search the merge stands in for.
    const std::vector<std::vector<Instrument>> messages = {
        {instrument("A", "a1"), instrument(std::nullopt, "n1"), instrument("B", "b1")},
        {instrument("B", "b2"), instrument("C", "c1"), instrument("C", "c2"),
         instrument(std::nullopt, "n2")},
        {instrument("A", "a2"), instrument("D", "d1"), instrument(std::nullopt, "n3")},
    };
    AppState s;
    std::vector<Instrument> expected;
    for (const auto& message : messages) {
        s.apply(InstrumentsEvent{message});
        for (const auto& incoming : message) {
            auto same = std::find_if(expected.begin(), expected.end(),
                                     [&](const auto& e) { return e.symbol == incoming.symbol; });
            if (same != expected.end()) {
                *same = incoming;
            } else {
                expected.push_back(incoming);
            }
        }
        ASSERT_EQ(s.instruments, expected);
    }
}

TEST(StateInstruments, TensOfThousandsOfNewSymbolsOnTopOfAsManyKnownOnes) {
    // Once minutes of a frozen screen; now one pass over each list.
    constexpr int kCount = 40000;
    AppState s;
    std::vector<Instrument> known, fresh;
    for (int i = 0; i < kCount; ++i) {
        // Formatted: g++ 12 at -O3 reports a false -Wrestrict overlap for "K" + std::string.
        known.push_back(instrument(fmt::format("K{}", i), "known", std::to_string(i)));
        fresh.push_back(instrument(fmt::format("N{}", i), "new"));
    }
    // K7 carries id 7 like the known one, so it replaces index 7; the total stays 2 × 40000 =
    // 80000 and N0 lands first after the known block.
    fresh.push_back(instrument("K7", "replaced", "7"));
    s.apply(InstrumentsEvent{known});
    s.apply(InstrumentsEvent{fresh});
    ASSERT_EQ(s.instruments.size(), 2u * kCount);
    EXPECT_EQ(s.instruments[7].description, "replaced");
    EXPECT_EQ(s.instruments[kCount].symbol, "N0");

    std::vector<Position> positions(kCount);
    // Key i points at instrument id i, so position 123 becomes K123, and position 7 still finds K7
    // after its replacement.
    for (int i = 0; i < kCount; ++i) positions[i].positionKey = PositionKey{std::to_string(i), ""};
    s.apply(PositionsEvent{"", positions});
    EXPECT_EQ(s.positions[123].symbol, "K123");
    EXPECT_EQ(s.positions[7].symbol, "K7");
}

TEST(StateShortLocates, UpsertByIdAndReplaceLists) {
    AppState s;
    ShortLocateRequest r{"1", "X", "", "", {}, 100, ShortLocateStatus::Pending};
    s.apply(ShortLocateUpdateEvent{r});
    r.status = ShortLocateStatus::Quoted;
    // The same id 1 updates the entry in place; id 2 below is appended, giving two entries.
    s.apply(ShortLocateUpdateEvent{r});
    r.id = "2";
    s.apply(ShortLocateUpdateEvent{r});
    ASSERT_EQ(s.short_locates.size(), 2u);
    EXPECT_EQ(s.short_locates[0].status, ShortLocateStatus::Quoted);

    s.apply(ShortLocateDestinationsEvent{{"D1"}});
    s.apply(DefaultRoutesEvent{{{"A", {{"STOCK", "R1"}}}}});
    // Destinations and routes are replaced as whole values, and a heartbeat changes neither.
    s.apply(HeartbeatEvent{});
    EXPECT_EQ(s.short_locate_destinations, std::vector<std::string>{"D1"});
    EXPECT_EQ(s.default_routes.at("A").at("STOCK"), "R1");
}

TEST(StateDebug, EmptyValueTurnsLinesOn) {
    // The switch is read once per process, so this runs in a child with a fresh environment.
    const std::string cmd = std::string("KESTREL_DEBUG= ") + ::testing::internal::GetArgvs()[0] +
                            " --gtest_filter=StateDebug.Child 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    EXPECT_NE(out.find("[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2"),
              std::string::npos)
        << out;
    // This is false because no metrics had arrived for A when it became current.
    EXPECT_NE(out.find("[state] Account changed — metrics_cached=false"), std::string::npos);
    EXPECT_NE(out.find("[state] PRICE_UPDATE symbol=X bid=None ask=Some(1.0) last=None"),
              std::string::npos);
}

TEST(StateDebug, Child) {
    // getenv returns non-null for a variable set to an empty value, so the parent's empty setting
    // lets this run, while a plain run skips it.
    if (!std::getenv("KESTREL_DEBUG")) GTEST_SKIP() << "runs only inside EmptyValueTurnsLinesOn";
    AppState s;
    s.apply(accounts_with_current("A"));
    s.apply(PriceUpdateEvent{PriceQuote{"X", {}, 1.0, {}, {}}});
}
