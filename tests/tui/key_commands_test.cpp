// The fixed main-screen commands: selection, focus, connect, refresh, close/cancel, popups.

#include <gtest/gtest.h>

#include "app_fixtures.hpp"
#include "key_commands.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using term::KeyCode;
using term::KeyEvent;
using testing::BrokerCall;
using testing::ConnectedApp;
using testing::make_account;
using testing::make_order;
using testing::make_position;

// Forwards to normal_key and returns its result; the first test shows it is true for q (with or
// without Alt) and false for Shift+Q.
bool press(App& app, KeyEvent key) { return normal_key(app, key); }
// Builds a character key event; the modifiers default to none.
bool press(App& app, char32_t ch, term::Modifiers mods = 0) {
    return normal_key(app, KeyEvent::character(ch, mods));
}

// Lowercase q asks to quit even with Alt held; Shift+Q is a different character and does not.
TEST(Commands, QuitWhateverTheModifiers) {
    App app{Config{}};
    EXPECT_TRUE(press(app, U'q'));
    EXPECT_TRUE(press(app, U'q', term::kAlt));
    EXPECT_FALSE(press(app, U'Q', term::kShift));
}

// Keys act on the positions table because that is the focus a fresh App starts with. No selection
// behaves as row 0, so with three rows Down gives 1 and Up wraps to 2.
TEST(Commands, SelectionWrapsAroundTheFocusedTable) {
    App app{Config{}};
    // Nothing happens on an empty table.
    press(app, KeyEvent::key(KeyCode::Down));
    // On an empty table, movement leaves the selection empty rather than selecting a row.
    EXPECT_FALSE(app.positions_table.selected.has_value());

    app.state.positions = {make_position("A", 1), make_position("B", 1), make_position("C", 1)};
    // One key press and the row expected to be selected right after it.
    struct Step {
        KeyEvent key;
        size_t row;
    };
    // j moves like Down and Ctrl+k like Up. The steps run in order, each starting from the
    // previous step's row.
    const Step steps[] = {
        {KeyEvent::key(KeyCode::Down), 1},  // from no selection
        {KeyEvent::character(U'j'), 2},
        {KeyEvent::key(KeyCode::Down), 0},  // last wraps to first
        {KeyEvent::key(KeyCode::Up), 2},    // first wraps to last
        {KeyEvent::character(U'k', term::kControl), 1},
    };
    for (const auto& step : steps) {
        press(app, step.key);
        EXPECT_EQ(app.positions_table.selected, step.row);
    }
    // From no selection, Up treats the start as row 0 and wraps to the last row, 2.
    app.positions_table.select(std::nullopt);
    press(app, KeyEvent::key(KeyCode::Up));
    EXPECT_EQ(app.positions_table.selected, 2u);

    // With a single row, Down from no selection wraps to (0 + 1) mod 1 = 0.
    app.state.positions.resize(1);
    app.positions_table.select(std::nullopt);
    press(app, KeyEvent::key(KeyCode::Down));
    EXPECT_EQ(app.positions_table.selected, 0u);
    // Only the focused table moved; the orders table still has no selection.
    EXPECT_FALSE(app.orders_table.selected.has_value());
}

// The first Tab moves focus from positions to orders and the next one back, so focus alternates
// between the two tables. A table gaining focus gets row 0 only if it has rows and no selection.
TEST(Commands, TabSelectsTheFirstRowOfTheTableGettingFocus) {
    App app{Config{}};
    press(app, KeyEvent::key(KeyCode::Tab));
    EXPECT_EQ(app.focus, Focus::OrdersTable);
    EXPECT_FALSE(app.orders_table.selected.has_value());  // no rows

    // The orders table is fed from session_orders, so these two entries give it two rows.
    app.session_orders["1"] = SessionOrder{make_order("1", std::nullopt), {}};
    app.session_orders["2"] = SessionOrder{make_order("2", std::nullopt), {}};
    app.state.positions = {make_position("A", 1)};
    press(app, KeyEvent::key(KeyCode::Tab));
    EXPECT_EQ(app.focus, Focus::PositionsTable);
    EXPECT_EQ(app.positions_table.selected, 0u);
    app.orders_table.selected = 1;
    press(app, KeyEvent::key(KeyCode::Tab));
    EXPECT_EQ(app.orders_table.selected, 1u);  // an existing selection stays
    // Down from row 1 of the two-row orders table wraps to 0, which shows focus really is back on
    // orders.
    press(app, KeyEvent::key(KeyCode::Down));
    EXPECT_EQ(app.orders_table.selected, 0u);
}

// With the connector failing, a, d, r and x each answer "Not connected" instead of reaching a
// broker.
TEST(Commands, WithoutAConnection) {
    App app{Config{}};
    app.connector = testing::failing_connector(Error::http("down"));
    for (char32_t key : {U'a', U'd', U'r', U'x'}) {
        // The status is cleared on every pass so a message left by the previous key cannot satisfy
        // the check.
        app.status.clear();
        press(app, key);
        // The key is streamed as a char so a failure names it; all four are ASCII.
        EXPECT_EQ(app.status, "Not connected") << static_cast<char>(key);
    }
    // Even with orders focused, x only reports the missing connection and does not leave Normal
    // mode.
    app.focus = Focus::OrdersTable;
    press(app, U'x');
    EXPECT_EQ(app.status, "Not connected");
    EXPECT_EQ(app.mode, Mode::Normal);

    // Ctrl+C connects like "c"; a second "c" while connecting is refused.
    press(app, U'c', term::kControl);
    // Ctrl+C starts an attempt in the same way as c, so connecting is set right after the key.
    EXPECT_TRUE(app.connecting);
    // While an attempt is pending, c gets the same refusal as when connected.
    press(app, U'c');
    EXPECT_EQ(app.status, "Already connected — press d to disconnect");
    // "d" while connecting cancels the attempt.
    press(app, U'd');
    EXPECT_EQ(app.status, "Disconnected");
    EXPECT_FALSE(app.connecting);
}

// When already connected, c is refused; d sets "Disconnected" at once.
TEST(Commands, ConnectAndDisconnectWhileConnected) {
    ConnectedApp c;
    press(c.app, U'c');
    EXPECT_EQ(c.app.status, "Already connected — press d to disconnect");
    press(c.app, U'd');
    EXPECT_EQ(c.app.status, "Disconnected");
    // The broker's disconnect call is only seen as the app is ticked, and it must happen exactly
    // once.
    EXPECT_TRUE(testing::tick_until(c.app, [&] { return c.broker->calls("disconnect").size() == 1u; }));
}

// a with no accounts known reports it and stays in Normal mode.
TEST(Commands, AccountSwitcherStartsOnTheCurrentAccount) {
    ConnectedApp c;
    press(c.app, U'a');
    EXPECT_EQ(c.app.status, "No accounts available");
    EXPECT_EQ(c.app.mode, Mode::Normal);
    // The current account is B, the second of two, so the switcher opens at index 1.
    c.app.state.apply(AccountsEvent{{make_account("A"), make_account("B")}, make_account("B")});
    press(c.app, U'a');
    EXPECT_EQ(c.app.mode, Mode::AccountSwitch);
    EXPECT_EQ(c.app.account_index, 1u);
}

TEST(Commands, RefreshAppliesJournalsAndRequestsHistory) {
    testing::ScratchDir dir;
    ConnectedApp c;
    // The logger writes to a file in a scratch directory and must start; the app then keeps it.
    auto logger = journal::OrderLogger::start((dir.path() / "orders.db").string());
    ASSERT_TRUE(logger);
    c.app.order_logger.emplace(std::move(*logger));
    c.app.state.apply(AccountsEvent{{make_account("A")}, make_account("A")});
    c.broker->positions_result = std::vector<Position>{make_position("AAPL", 2)};
    c.broker->orders_result = std::vector<SharedOrder>{make_order("7", std::nullopt)};
    // Only the history request fails; the status below is still "Refreshed", so a history error
    // does not turn refresh into an error.
    c.broker->history_result = std::unexpected(Error::http("history down"));

    press(c.app, U'r');
    EXPECT_EQ(c.app.status, "Refreshed");
    ASSERT_EQ(c.app.state.positions.size(), 1u);
    EXPECT_EQ(c.app.session_orders.count("7"), 1u);
    const auto calls = c.broker->calls();
    // Exactly three broker calls in this order: positions, then orders, then order history.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "get_positions");
    EXPECT_EQ(calls[1].op, "get_orders");
    EXPECT_EQ(calls[2].op, "request_order_history");
    // The history window arrives as decimal millisecond timestamps. It must be non-empty and no
    // longer than 25 h = 90,000,000 ms.
    const int64_t from = std::stoll(calls[2].args[0]);
    const int64_t to = std::stoll(calls[2].args[1]);
    EXPECT_LT(from, to);
    EXPECT_LE(to - from, 25 * 3600 * 1000LL);
}

// Refresh stops at the first error but keeps what it already applied: positions arrive, orders
// fail, and the old order list survives.
TEST(Commands, RefreshErrorsKeepWhatWasApplied) {
    ConnectedApp c;
    c.app.state.orders = {make_order("old", std::nullopt)};
    c.broker->positions_result = std::vector<Position>{make_position("AAPL", 2)};
    c.broker->orders_result = std::unexpected(Error::io("timed out"));
    press(c.app, U'r');
    // The status is "Refresh error: " followed by the error's own text, here "IO error: timed
    // out".
    EXPECT_EQ(c.app.status, "Refresh error: IO error: timed out");
    EXPECT_EQ(c.app.state.positions.size(), 1u);
    EXPECT_EQ(c.app.state.orders.size(), 1u);

    // A positions failure is reported with the same prefix.
    c.broker->positions_result = std::unexpected(Error::http("500"));
    press(c.app, U'r');
    EXPECT_EQ(c.app.status, "Refresh error: HTTP error: 500");
}

// One account, ACC, is current and the orders table has focus, so x means cancel in these tests.
struct CancelTest : ::testing::Test {
    ConnectedApp c;
    CancelTest() {
        c.app.state.apply(AccountsEvent{{make_account("ACC")}, make_account("ACC")});
        c.app.focus = Focus::OrdersTable;
    }
    // Applies the orders to state and syncs session_orders, which is what the orders table lists.
    void orders(std::vector<SharedOrder> list) {
        c.app.state.apply(OrdersEvent{"ACC", std::move(list)});
        c.app.sync_session_orders();
    }
};

// With nothing selected, x cancels the newest order by time (o2 at 10:00). It uses o2's chain id,
// chain-2, in place of its order id.
TEST_F(CancelTest, NoSelectionCancelsTheNewestOrderByChainId) {
    orders({make_order("o1", std::nullopt, "A", "WORKING", "2026-01-01T09:00:00Z"),
            make_order("o2", "chain-2", "B", "WORKING", "2026-01-01T10:00:00Z")});
    press(c.app, U'x');
    EXPECT_EQ(c.broker->calls(), (std::vector<BrokerCall>{{"cancel_order", {"ACC", "chain-2"}}}));
    EXPECT_EQ(c.app.status, "Cancelling chain-2");
    c.broker->cancel_result = std::unexpected(Error::http("too late"));
    // Rows run newest first, so row 1 is o1. It has no chain id, so its order id goes to
    // cancel_order, and the broker's error shows as "Cancel error: …".
    c.app.orders_table.selected = 1;
    press(c.app, U'x');
    EXPECT_EQ(c.broker->calls().back(), (BrokerCall{"cancel_order", {"ACC", "o1"}}));
    EXPECT_EQ(c.app.status, "Cancel error: HTTP error: too late");
}

TEST_F(CancelTest, RefusedCases) {
    // With no orders at all, x asks for a selection instead of picking one.
    press(c.app, U'x');
    EXPECT_EQ(c.app.status, "No order selected — use ↑↓ to select");
    for (const char* status :
         {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"}) {
        // Cleared so each pass holds only the one order in the status being tried.
        c.app.session_orders.clear();
        orders({make_order("o1", std::nullopt, "A", status)});
        press(c.app, U'x');
        EXPECT_EQ(c.app.status, fmt::format("Order already {}", status));
    }
    // None of the refusals reached the broker.
    EXPECT_TRUE(c.broker->calls().empty());
}

// Focus is on positions, so x closes a position. With nothing selected it closes row 0, AAPL.
TEST(ClosePosition, SelectedPositionIsClosedByUidOrCode) {
    ConnectedApp c;
    Position coded;
    coded.positionKey = PositionKey{"123", "CODE-1"};
    Position nameless;
    nameless.positionKey = PositionKey{"124", ""};
    // The second position has a code but no uid; the third has an empty code.
    c.app.state.positions = {make_position("AAPL", 5, "uid-1"), coded, nameless};

    press(c.app, U'x');
    EXPECT_EQ(c.app.status, "Closing AAPL");
    c.app.positions_table.selected = 1;
    press(c.app, U'x');
    EXPECT_EQ(c.app.status, "Closing CODE-1");
    // close_position gets the uid and then the symbol. Without a uid the code fills both places,
    // as in {"CODE-1", "CODE-1"}.
    EXPECT_EQ(c.broker->calls(),
              (std::vector<BrokerCall>{{"close_position", {"uid-1", "AAPL"}},
                                       {"close_position", {"CODE-1", "CODE-1"}}}));
    c.app.positions_table.selected = 2;
    press(c.app, U'x');
    // An empty code leaves nothing to close by, so no broker call is made.
    EXPECT_EQ(c.app.status, "No symbol for position");
    // Row 9 lies beyond the three rows and counts as no selection.
    c.app.positions_table.selected = 9;
    press(c.app, U'x');
    EXPECT_EQ(c.app.status, "No position selected — use ↑↓ to select");
    c.app.positions_table.selected = 0;
    c.broker->close_result = std::unexpected(Error::http("closed market"));
    press(c.app, U'x');
    EXPECT_EQ(c.app.status, "Close error: HTTP error: closed market");
}

TEST(Commands, EscOpensTheConfigurationEditorFromTheConfiguration) {
    App app{Config{}};
    app.credential_service = "kestrel-test-keys-esc";
    app.config.broker.base_url = "https://dx.example";
    // Esc opens the configuration form, and the editor's URL field starts from the config's broker
    // base URL.
    press(app, KeyEvent::key(KeyCode::Esc));
    EXPECT_EQ(app.mode, Mode::ConfigForm);
    EXPECT_EQ(app.config_editor.url, "https://dx.example");
}

}  // namespace
}  // namespace kestrel::tui
