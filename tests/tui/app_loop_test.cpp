// Connection lifecycle and the per-pass loop logic, driven against the scripted broker.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>

#include "app_fixtures.hpp"
#include "connection.hpp"
#include "debug_log.hpp"
#include "kestrel/credentials.hpp"
#include "loop_pass.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using testing::ConnectedApp;
using testing::make_order;
using testing::make_position;
using testing::make_test_broker;
using testing::ScratchDir;
using testing::tick_until;

// Starts with an unconnected App and a fresh scripted broker; each test installs its own connector
// before calling start_connect.
struct LoopTest : ::testing::Test {
    ScratchDir dir;
    App app{Config{}};
    std::shared_ptr<testing::TestBroker> broker = make_test_broker();

    // Puts the journal database two levels below the scratch directory; the stream-failure test
    // waits for this file to appear.
    LoopTest() { app.journal_path = (dir.path() / "journal" / "orders.db").string(); }

    // True once the attempt has ended, whether it succeeded or failed; connecting alone is the
    // signal.
    bool attempt_over() { return !app.connecting; }
};

TEST_F(LoopTest, SuccessfulConnectTakesTheSessionAndStartsTheJournal) {
    AppState initial;
    initial.orders = {make_order("1", std::nullopt)};
    app.connector = testing::session_connector(broker, initial);
    // Returns at once with connecting set. The connector runs apart from the test thread, and a
    // later tick picks up its result.
    start_connect(app);
    EXPECT_TRUE(app.connecting);
    EXPECT_EQ(app.status, "Connecting to dxTrade…");
    ASSERT_TRUE(tick_until(app, [&] { return attempt_over(); }));
    EXPECT_EQ(app.status, "Connected to dxtrade");
    EXPECT_EQ(app.broker_label, "dxtrade");
    EXPECT_EQ(app.handle, broker);
    // On success the event stream is taken, the one-shot connect channel is dropped, and the
    // journal logger exists.
    EXPECT_TRUE(app.event_rx.has_value());
    EXPECT_FALSE(app.connect_rx.has_value());
    EXPECT_TRUE(app.order_logger.has_value());
    // The initial state's orders reach the session table in the same pass.
    EXPECT_EQ(app.session_orders.count("1"), 1u);
}

// Every case reuses one App, so each case also shows that a failed attempt leaves no handle,
// channel or logger behind for the next one.
TEST_F(LoopTest, FailedAttemptsEndTheAttemptWithTheirStatus) {
    struct Case {
        const char* name;
        ConnectFn connector;
        std::string status;
    };
    // The failures come in four kinds: a returned error, a thrown exception (reported as the
    // thread dying), a missing stored login, and a store that itself fails.
    const Case cases[] = {
        {"error", testing::failing_connector(Error::login("bad password")),
         "Connection failed: login failed: bad password"},
        {"thread died",
         [](const Config&) -> ConnectResult { throw std::runtime_error("connector crashed"); },
         "Connection thread died"},
        // The store's own answer for a login nobody stored yet.
        {"no stored login",
         [](const Config&) -> ConnectResult {
             // Asks the credential store under a name nothing was stored for, so the error has
             // exactly the kind the real store returns for a missing login.
             return std::unexpected(load_credentials("kestrel-test-nothing-stored").error());
         },
         "No stored login — press Esc to enter it in the settings"},
        // A store that fails is not mistaken for a missing login.
        {"store failure",
         testing::failing_connector(
             Error::config("Failed to load username from keyring: Permission denied")),
         "Connection failed: " +
             Error::config("Failed to load username from keyring: Permission denied").display()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.connector = c.connector;
        start_connect(app);
        ASSERT_TRUE(tick_until(app, [&] { return attempt_over(); }));
        // A missing login gets its own hint; every other error is shown as "Connection failed: "
        // followed by the error's display text.
        EXPECT_EQ(app.status, c.status);
        EXPECT_FALSE(app.connect_rx.has_value());
        EXPECT_FALSE(app.handle);
        EXPECT_FALSE(app.order_logger.has_value());
    }
    // A new attempt is possible afterwards.
    app.connector = testing::session_connector(broker);
    // Runs after all four failures; a connect that succeeds here shows that none of them left the
    // App stuck mid-attempt.
    start_connect(app);
    ASSERT_TRUE(tick_until(app, [&] { return attempt_over(); }));
    EXPECT_EQ(app.status, "Connected to dxtrade");
}

// Only the status label depends on the broker type. It is read before any tick, so the connector's
// failure is never observed.
TEST_F(LoopTest, IbkrAttemptNamesIbkr) {
    app.config.broker.broker_type = BrokerType::Ibkr;
    app.connector = testing::failing_connector(Error::config("no gateway"));
    start_connect(app);
    EXPECT_EQ(app.status, "Connecting to IBKR…");
}

// The session opens but its event stream fails to start. The App ends disconnected, yet the
// journal that was started with the session keeps running.
TEST_F(LoopTest, StreamFailureLeavesDisconnectedButStartsTheJournal) {
    broker->stream_error = Error::websocket("refused");
    app.connector = testing::session_connector(broker);
    start_connect(app);
    ASSERT_TRUE(tick_until(app, [&] { return attempt_over(); }));
    EXPECT_EQ(app.status, "Stream failed: WebSocket error: refused");
    EXPECT_FALSE(app.handle);
    EXPECT_FALSE(app.event_rx.has_value());
    EXPECT_FALSE(app.connecting);
    EXPECT_TRUE(app.order_logger.has_value());
    // The handle is dropped without being told to disconnect.
    EXPECT_TRUE(broker->calls("disconnect").empty());
    // The journal really runs: its database appears.
    EXPECT_TRUE(tick_until(app, [&] { return std::filesystem::exists(app.journal_path); }));
}

// The connector blocks on a shared future until the test releases it. Disconnecting meanwhile must
// drop the channel its result would arrive on, so the late session is never installed.
TEST_F(LoopTest, DisconnectDuringConnectDropsTheLateResult) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> finished = false;
    // The future and the inner connector are captured by value, so the connector thread holds
    // copies of its own; only `finished` and `release` are shared with the test.
    app.connector = [&, gate, inner = testing::session_connector(broker)](const Config& c) {
        gate.wait();
        auto result = inner(c);
        finished = true;
        return result;
    };
    start_connect(app);
    do_disconnect(app);
    EXPECT_EQ(app.status, "Disconnected");
    EXPECT_FALSE(app.connecting);
    EXPECT_FALSE(app.connect_rx.has_value());
    // Unblocks the connector only after the disconnect, so its result arrives after the attempt
    // was abandoned.
    release.set_value();
    ASSERT_TRUE(tick_until(app, [&] { return finished.load(); }));
    // One more pass after the connector has returned gives a stray result a chance to be picked
    // up; it must still be ignored.
    tick(app);
    EXPECT_FALSE(app.handle);
    EXPECT_EQ(app.status, "Disconnected");
}

// The broker's disconnect hook waits up to five seconds for the release. If do_disconnect blocked
// the loop until the broker finished, the release would come too late and the wait would time out.
TEST_F(LoopTest, ASlowDisconnectLeavesTheLoopFree) {
    app.connector = testing::session_connector(broker);
    start_connect(app);
    ASSERT_TRUE(tick_until(app, [&] { return attempt_over(); }));
    std::promise<void> release;
    std::atomic<bool> waited_for_release = false;
    // The hook records true only when it saw the release inside its five seconds.
    broker->while_disconnecting = [&, gate = release.get_future().share()] {
        waited_for_release = gate.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    do_disconnect(app);
    // Back on the loop while the broker still closes.
    EXPECT_EQ(app.status, "Disconnected");
    tick(app);
    release.set_value();
    EXPECT_TRUE(tick_until(app, [&] { return waited_for_release.load(); }));
}

TEST_F(LoopTest, DisconnectResetsTheRecordAndStopsTheBroker) {
    app.connector = testing::session_connector(broker);
    start_connect(app);
    ASSERT_TRUE(tick_until(app, [&] { return attempt_over(); }));
    // An empty account id puts the order in the list without naming an account.
    broker->events().send(OrdersEvent{"", {make_order("1", std::nullopt)}});
    tick(app);
    app.focus = Focus::OrdersTable;
    app.orders_table.selected = 0;
    app.order_entry.symbol = "AAPL";
    app.mode = Mode::OrderForm;
    // Set past any account list, to show that a disconnect leaves this row as it was.
    app.account_index = 3;
    tick(app);
    // Makes sure there is an active symbol for the disconnect to clear.
    ASSERT_EQ(app.active_symbol, "AAPL");

    do_disconnect(app);
    // The broker's disconnect happens off the loop, so the test ticks until exactly one call is
    // recorded.
    EXPECT_TRUE(tick_until(app, [&] { return broker->calls("disconnect").size() == 1u; }));
    EXPECT_FALSE(app.handle);
    EXPECT_FALSE(app.order_logger.has_value());
    EXPECT_FALSE(app.event_rx.has_value());
    EXPECT_TRUE(app.broker_label.empty());
    EXPECT_TRUE(app.session_orders.empty());
    EXPECT_TRUE(app.state.orders.empty());
    EXPECT_FALSE(app.orders_table.selected.has_value());
    EXPECT_TRUE(app.order_entry.symbol.empty());
    EXPECT_FALSE(app.active_symbol.has_value());
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_EQ(app.status, "Disconnected");
    // Focus and the switcher row survive a disconnect.
    EXPECT_EQ(app.focus, Focus::OrdersTable);
    EXPECT_EQ(app.account_index, 3u);
}

// Four events are drained in one pass and in the order they were sent. Each orders list replaces
// state.orders rather than adding to it, so only order "2" remains, and the heartbeat changes
// nothing visible.
TEST(Loop, EventsAreDrainedInOrderIntoTheState) {
    ConnectedApp c;
    c.broker->events().send(PositionsEvent{"", {make_position("AAPL", 5)}});
    c.broker->events().send(OrdersEvent{"", {make_order("1", std::nullopt)}});
    c.broker->events().send(OrdersEvent{"", {make_order("2", std::nullopt)}});
    c.broker->events().send(HeartbeatEvent{});
    tick(c.app);
    ASSERT_EQ(c.app.state.positions.size(), 1u);
    ASSERT_EQ(c.app.state.orders.size(), 1u);
    EXPECT_EQ(c.app.state.orders[0]->orderId, "2");
    // A stream that ends is a lost connection.
    c.broker->close_events();
    // Closing the stream with no lost-connection event still counts as a lost channel, reported
    // with the one-second first back-off.
    tick(c.app);
    EXPECT_EQ(c.app.status, "Push channel lost: stream ended — reconnecting in 1s");
}

// A platform that pushes only the orders that changed sends one list per change; every list of a
// pass reaches the session table, not only the last.
TEST(Loop, EveryOrdersListOfAPassReachesTheSessionTable) {
    // The session table is cleared before each burst, so its size counts only the distinct
    // single-order lists of that pass: 2, then 10.
    ConnectedApp c;
    for (int burst : {2, 10}) {
        SCOPED_TRACE(burst);
        c.app.session_orders.clear();
        for (int i = 0; i < burst; ++i)
            c.broker->events().send(OrdersEvent{"", {make_order(fmt::format("o{}", i), {})}});
        tick(c.app);
        EXPECT_EQ(c.app.session_orders.size(), static_cast<size_t>(burst));
    }
    // Two versions of one order in one pass: the newer one is shown.
    auto working = make_order("o1", "chain", "AAPL", "WORKING");
    auto filled = make_order("o1", "chain", "AAPL", "FILLED");
    c.broker->events().send(OrdersEvent{"", {working}});
    c.broker->events().send(OrdersEvent{"", {filled}});
    tick(c.app);
    // The entry is keyed by the chain id, not by the order id "o1".
    EXPECT_EQ(c.app.session_orders.at("chain").order, filled);
}

// The first orders list arrives before the accounts event makes A the current account. Both it and
// the later list must reach the session table in the same pass.
TEST(Loop, BufferedOrdersInstalledByAnAccountListReachTheSessionTable) {
    App app{Config{}};
    auto broker = make_test_broker();
    testing::connect_app(app, broker);
    broker->events().send(OrdersEvent{"A", {make_order("early", {})}});
    broker->events().send(AccountsEvent{{testing::make_account("A")}, testing::make_account("A")});
    broker->events().send(OrdersEvent{"A", {make_order("later", {})}});
    tick(app);
    EXPECT_EQ(app.session_orders.count("early"), 1u);
    EXPECT_EQ(app.session_orders.count("later"), 1u);
}

// o1 and o2 share a chain, so o2 replaces o1 under "chain", but first_seen keeps the time of the
// first pass. o3 has no chain id, so it is keyed "o3".
TEST(Loop, SessionOrdersPersistAndMergeByChainId) {
    ConnectedApp c;
    auto first = make_order("o1", "chain", "AAPL", "WORKING", "2026-01-01T10:00:00Z");
    auto second = make_order("o2", "chain", "AAPL", "FILLED", "2026-01-01T10:00:05Z");
    c.broker->events().send(OrdersEvent{"", {first, make_order("o3", std::nullopt, "MSFT")}});
    tick(c.app);
    // first_seen is read after the first pass, so a later merge can be checked against this exact
    // value.
    const auto seen = c.app.session_orders.at("chain").first_seen;
    c.broker->events().send(OrdersEvent{"", {second}});
    tick(c.app);
    ASSERT_EQ(c.app.session_orders.size(), 2u);
    EXPECT_EQ(c.app.session_orders.at("chain").order, second);
    EXPECT_EQ(c.app.session_orders.at("chain").first_seen, seen);
    // o3 left the broker's list but stays visible.
    EXPECT_EQ(c.app.session_orders.count("o3"), 1u);
}

// Every list brings fresh copies of orders that did not change: the state and the session table
// must end up holding one copy of each, and the table changes only where an order did.
TEST(Loop, StateAndSessionTableHoldOneCopyOfEachOrder) {
    ConnectedApp c;
    const auto working = make_order("o1", "chain", "AAPL", "WORKING");
    const auto other = make_order("o2", std::nullopt, "MSFT");
    // Read only: a mutable look-up counts as a change.
    const SessionOrders& table = c.app.session_orders;
    // Requires exactly two orders in the state, each sharing its object with the table entry of
    // the same key, instead of holding a second equal copy.
    auto held_once = [&] {
        const auto& state = c.app.state.orders;
        return state.size() == 2 && state[0].shares(table.at("chain").order) &&
               state[1].shares(table.at("o2").order);
    };
    c.broker->events().send(OrdersEvent{"", {working, other}});
    tick(c.app);
    EXPECT_TRUE(held_once());
    // Resending equal orders must keep both the revision and the very object stored for "chain".
    const auto revision = table.revision();
    const auto first_copy = table.at("chain").order;

    c.broker->events().send(OrdersEvent{"", {working, other}});
    tick(c.app);
    EXPECT_TRUE(held_once());
    EXPECT_TRUE(table.at("chain").order.shares(first_copy));
    EXPECT_EQ(table.revision(), revision);

    // A real status change must swap the stored order and move the revision.
    const auto filled = make_order("o1", "chain", "AAPL", "FILLED");
    c.broker->events().send(OrdersEvent{"", {filled, other}});
    tick(c.app);
    EXPECT_TRUE(held_once());
    EXPECT_EQ(table.at("chain").order, filled);
    EXPECT_NE(table.revision(), revision);
}

// The key is the chain id when there is one, otherwise the order id. An absent or empty key drops
// the order, so of the four only o2 is entered.
TEST(Loop, OrdersWithoutAKeyAreNotEntered) {
    ConnectedApp c;
    c.broker->events().send(
        OrdersEvent{"",
                    {make_order(std::nullopt, std::nullopt), make_order("", std::nullopt),
                     // An empty chain id is not replaced by the order id.
                     make_order("o1", ""), make_order("o2", std::nullopt)}});
    tick(c.app);
    ASSERT_EQ(c.app.session_orders.size(), 1u);
    EXPECT_EQ(c.app.session_orders.count("o2"), 1u);
}

// Sorting uses transactionTime, falling back to issueTime, newest first, compared as text. Traced:
// b 11:00 (issue), d 10:30 (transaction), a 10:00 (its transaction time wins over its 12:00 issue
// time), then c, which has no time and sorts as empty, last.
TEST(Loop, SortedOrdersAreNewestFirstByTransactionThenIssueTime) {
    SessionOrders orders;
    auto add = [&](const char* id, std::optional<std::string> tx, std::optional<std::string> is) {
        auto order = make_order(id, std::nullopt, "X", "WORKING", tx);
        order.issueTime = std::move(is);
        orders[id] = SessionOrder{order, {}};
    };
    add("a", "2026-01-01T10:00:00Z", "2026-01-01T12:00:00Z");
    add("b", std::nullopt, "2026-01-01T11:00:00Z");
    add("c", std::nullopt, std::nullopt);
    add("d", "2026-01-01T10:30:00Z", std::nullopt);
    std::vector<std::string> ids;
    for (const auto& order : sorted_orders(orders)) ids.push_back(*order.orderId);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "a", "c"}));
}

// With no times, numeric ids are compared as numbers: 101 > 12 > 11 > 9. The non-numeric "x" comes
// after all of them.
TEST(Loop, OrdersWithoutTimesAreNewestFirstByNumericId) {
    // As TWS reports them: no times, ids counting up; text order would put "101" after "11".
    SessionOrders orders;
    for (const char* id : {"11", "9", "101", "12", "x"})
        orders[id] = SessionOrder{make_order(id, std::nullopt, "X", "WORKING"), {}};
    std::vector<std::string> ids;
    for (const auto& order : sorted_orders(orders)) ids.push_back(*order.orderId);
    EXPECT_EQ(ids, (std::vector<std::string>{"101", "12", "11", "9", "x"}));
}

// The kept list is sorted again from its last order; whatever changed, it must come out as a
// stable sort of the map by time, newest first, then by numeric key, highest first.
TEST(Loop, KeptOrderListAgreesWithAFreshSortAfterEveryChange) {
    // The order ids double as the map keys, so map order is key order, and the reference stable
    // sort starts from it.
    SessionOrders orders;
    auto time_of = [](int minute) { return fmt::format("2026-01-01T10:{:02}:00Z", minute); };
    // Odd ids are plain numbers and even ids get an "o" prefix (4 → "o04"), so half the keys are
    // non-numeric and fall to the end of their time tie.
    auto key_of = [](int id) { return id % 2 ? fmt::format("{}", id) : fmt::format("o{:02}", id); };
    auto put = [&](int id, std::optional<std::string> time) {
        const std::string key = key_of(id);
        orders[key] = SessionOrder{make_order(key, std::nullopt, "X", "WORKING", time), {}};
    };
    // Ties on purpose (every third minute is shared), and orders without any time.
    for (int i = 0; i < 30; ++i) put(i, i % 7 == 0 ? std::nullopt : std::optional(time_of(i / 3)));
    // The reference is a stable sort of the map in key order: time descending, then numeric id
    // descending, with ties left in key order.
    auto expected = [&] {
        std::vector<const SessionOrder*> list;
        for (const auto& [key, entry] : orders) list.push_back(&entry);
        // Falls back to issueTime, then to "", so orders with no time at all sort after every
        // timed one.
        auto time = [](const SessionOrder* e) {
            return e->order->transactionTime.value_or(e->order->issueTime.value_or(""));
        };
        // Yields no number for an empty or non-digit id. An empty optional compares below any
        // value, so these come last within a tie.
        auto number = [](const SessionOrder* e) -> std::optional<long> {
            const std::string& id = *e->order->orderId;
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            return std::stol(id);
        };
        std::stable_sort(list.begin(), list.end(), [&](auto* a, auto* b) {
            return time(a) != time(b) ? time(a) > time(b) : number(a) > number(b);
        });
        std::vector<std::string> ids;
        for (const auto* entry : list) ids.push_back(*entry->order->orderId);
        return ids;
    };
    // A single OrderList lives across every change, so newest_first must re-sort correctly from
    // whatever it kept after the previous call.
    OrderList kept;
    auto listed = [&] {
        std::vector<std::string> ids;
        for (const Order* order : kept.newest_first(orders)) ids.push_back(*order->orderId);
        return ids;
    };
    ASSERT_EQ(listed(), expected());
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a fill price only",
         [&] {
             // A copy with only the fill price changed keeps its key and time, so its place in the
             // list must not move.
             Order changed = *orders.at("5").order;
             changed.averagePrice = 1.5;
             orders.at("5").order = changed;
         }},
        {"one order becomes the newest", [&] { put(4, time_of(59)); }},
        {"one order becomes the oldest", [&] { put(20, "2025-12-31T00:00:00Z"); }},
        {"one order joins a tie", [&] { put(29, time_of(3)); }},
        {"one order loses its time", [&] { put(11, std::nullopt); }},
        {"a new order", [&] { put(30, time_of(30)); }},
        {"every time reversed",
         [&] {
             // Runs to 30 to include the order added by "a new order", so every key present gets a
             // new, reversed time.
             for (int i = 0; i <= 30; ++i) put(i, time_of(59 - i));
         }},
        {"the same number of other orders",
         [&] {
             // Before this, the map holds 31 entries (keys 0..30); ids 40..70 are again 31. A list
             // that only compared sizes would therefore miss the change.
             orders.clear();
             for (int i = 40; i < 71; ++i) put(i, time_of((i * 7) % 60));
         }},
    };
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_EQ(listed(), expected()) << what;
    }
}

// With three positions and two accounts, row 2 and account row 5 are set. After the list shrinks
// to one position, they clamp to 0 and to 1, the last of the two accounts.
TEST(Loop, SelectionsAreClampedToTheirLists) {
    ConnectedApp c;
    c.broker->events().send(
        PositionsEvent{"", {make_position("A", 1), make_position("B", 1), make_position("C", 1)}});
    c.broker->events().send(AccountsEvent{{testing::make_account("x"), testing::make_account("y")},
                                          testing::make_account("x")});
    tick(c.app);
    c.app.positions_table.selected = 2;
    c.app.account_index = 5;
    c.broker->events().send(PositionsEvent{"", {make_position("A", 1)}});
    tick(c.app);
    EXPECT_EQ(c.app.positions_table.selected, 0u);
    EXPECT_EQ(c.app.account_index, 1u);
    c.app.positions_table.offset = 4;
    c.broker->events().send(PositionsEvent{"", {}});
    tick(c.app);
    // An empty list clears the selection and resets the scroll offset to 0.
    EXPECT_FALSE(c.app.positions_table.selected.has_value());
    EXPECT_EQ(c.app.positions_table.offset, 0u);
    // Orders: a selection beyond the session orders moves to the last one.
    c.broker->events().send(OrdersEvent{"", {make_order("1", std::nullopt)}});
    // Set before the pass in which the order arrives, so the clamp to the single order's row 0
    // happens in that same pass.
    c.app.orders_table.selected = 7;
    tick(c.app);
    EXPECT_EQ(c.app.orders_table.selected, 0u);
}

// No row is selected at first, so no symbol is active and nothing is subscribed. Rows 0–2 keep
// AAPL, row 2 because it has no symbol of its own. Only the changes to AAPL and then MSFT
// subscribe.
TEST(Loop, ActiveSymbolFollowsTheSelectionAndSubscribesOncePerChange) {
    ConnectedApp c;
    c.broker->events().send(
        PositionsEvent{"",
                       {make_position("AAPL", 1), make_position("AAPL", 2),
                        make_position(std::nullopt, 3), make_position("MSFT", 4)}});
    tick(c.app);
    EXPECT_FALSE(c.app.active_symbol.has_value());
    EXPECT_TRUE(c.broker->calls("subscribe_quotes").empty());

    const std::vector<std::optional<std::string>> expected = {"AAPL", "AAPL", "AAPL", "MSFT"};
    for (size_t row = 0; row < expected.size(); ++row) {
        c.app.positions_table.selected = row;
        tick(c.app);
        // A second pass with the same row shows that an unchanged symbol is not subscribed again.
        tick(c.app);
        EXPECT_EQ(c.app.active_symbol, expected[row]) << row;
    }
    using testing::BrokerCall;
    EXPECT_EQ(
        c.broker->calls("subscribe_quotes"),
        (std::vector<BrokerCall>{{"subscribe_quotes", {"AAPL"}}, {"subscribe_quotes", {"MSFT"}}}));

    // The orders table's instrument when it has the focus.
    c.broker->events().send(OrdersEvent{"", {make_order("1", std::nullopt, "TSLA")}});
    // With the focus on the orders table, the selected order's symbol drives the active symbol
    // instead of the positions table.
    c.app.focus = Focus::OrdersTable;
    c.app.orders_table.selected = 0;
    tick(c.app);
    EXPECT_EQ(c.app.active_symbol, "TSLA");
}

// Without a connection or a handle, the selection still sets the active symbol.
TEST(Loop, ActiveSymbolIsFollowedWithoutAConnection) {
    App app{Config{}};
    app.state.positions = {make_position("AAPL", 1)};
    app.positions_table.selected = 0;
    tick(app);
    EXPECT_EQ(app.active_symbol, "AAPL");
}

// Only presses are dispatched; release and repeat events return false. In normal mode the "q"
// press returns true.
TEST(Loop, OnlyKeyPressesAreDispatched) {
    App app{Config{}};
    auto quit = term::KeyEvent::character(U'q');
    quit.kind = term::KeyKind::Release;
    EXPECT_FALSE(handle_key(app, quit));
    quit.kind = term::KeyKind::Repeat;
    EXPECT_FALSE(handle_key(app, quit));
    EXPECT_TRUE(handle_key(app, term::KeyEvent::character(U'q')));
    // Another mode's handler gets the key: "q" does not quit the order form.
    app.mode = Mode::OrderForm;
    EXPECT_FALSE(handle_key(app, term::KeyEvent::character(U'q')));
}

TEST(Loop, RefreshPeriodComesFromTheConfiguration) {
    Config config;
    config.tui.refresh_ms = 0;
    App app{config};
    // A refresh period of 0 is carried over as it is. The remaining checks pin the defaults of a
    // new App.
    EXPECT_EQ(app.refresh_ms, 0u);
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_EQ(app.focus, Focus::PositionsTable);
    EXPECT_FALSE(app.handle);
    EXPECT_TRUE(app.status.empty());
}

// Each step writes one line: a failed connect, a failed stream, a success, then the hotkeys.
// limit_buy uses the ask of 10.50, and close_half of the 4-share position sends 2 at the bid of
// 10.00.
TEST(LoopDebugLog, LifecycleAndHotkeyLines) {
    testing::ScratchDir dir;
    const std::string log = dir.file("debug.log");
    init_debug_log(log);
    App app{Config{}};
    app.journal_path = dir.file("orders.db");
    auto broker = make_test_broker();

    app.connector = testing::failing_connector(Error::http("refused"));
    start_connect(app);
    ASSERT_TRUE(tick_until(app, [&] { return !app.connecting; }));
    broker->stream_error = Error::websocket("closed");
    app.connector = testing::session_connector(broker);
    start_connect(app);
    ASSERT_TRUE(tick_until(app, [&] { return !app.connecting; }));
    // The same broker is reused, so clearing its stream error lets the third attempt connect.
    broker->stream_error.reset();
    start_connect(app);
    ASSERT_TRUE(tick_until(app, [&] { return !app.connecting; }));
    broker->events().send(PositionsEvent{"", {make_position("AAPL", 4)}});
    broker->events().send(PriceUpdateEvent{testing::make_quote("AAPL", 10.0, 10.5, 10.25)});
    app.positions_table.selected = 0;
    // One pass takes in the position and the quote and sets AAPL active, which writes the "active
    // symbol" line before the hotkeys run.
    tick(app);
    handle_key(app, term::KeyEvent::character(U'!'));
    handle_key(app, term::KeyEvent::character(U'C', term::kShift));
    handle_key(app, term::KeyEvent::character(U'X', term::kShift));
    handle_key(app, term::KeyEvent::character(U'd'));
    // Later tests must not write into this directory's file.
    init_debug_log(dir.file("rest.log"));

    EXPECT_EQ(testing::read_file(log),
              "connection failed: HTTP error: refused\n"
              "stream failed: WebSocket error: closed\n"
              "connected to dxtrade\n"
              "active symbol → AAPL\n"
              "hotkey limit_buy AAPL x1 @ 10.50\n"
              "hotkey close_half AAPL x2 @ 10.00\n"
              "hotkey close_position AAPL\n"
              "disconnecting\n");
}

}  // namespace
}  // namespace kestrel::tui
