/*
 * Tests the account switcher's keys: Up/Down and k/j move the highlight with wrap-around, Esc or q
 * close it, and Enter asks the broker to switch only when the highlighted account is paper or live
 * trading is allowed. The fixture builds a connected app with three accounts and one session
 * order, and the TestBroker records every call so the tests can check which switch_account and
 * request_order_history calls were made. A successful switch clears the session orders and
 * requests history, while a refused one keeps them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_switcher.hpp"
#include "forms_test_keys.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using term::KeyCode;
using testing::ConnectedApp;
using testing::press;

// The paper flag may be left unset; the switcher treats unset like live, as the cases below show.
Account account(std::string id, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.paper_money = paper;
    return a;
}

// A minimal order to put in session_orders, so a test can see whether a switch cleared them.
Order working_order(std::string id) {
    Order o;
    o.orderId = std::move(id);
    o.instrument = "MSFT";
    return o;
}

// Connected, with a paper account, a live one and one whose kind is unknown.
struct AccountSwitcher : ::testing::Test {
    ConnectedApp connected;
    App& app = connected.app;
    testing::TestBroker& broker = *connected.broker;

    AccountSwitcher() {
        app.state.accounts = {account("PAPER1", true), account("LIVE1", false),
                              account("UNKNOWN1", std::nullopt)};
        // One session order, so a successful switch has something to clear.
        app.session_orders["o1"] = {working_order("o1"), {}};
        app.mode = Mode::AccountSwitch;
    }
    void key(KeyCode code) { press(app, account_switch_key, code); }
    void character(char32_t ch) { account_switch_key(app, term::KeyEvent::character(ch)); }
    // Collects the first argument, the account id, of each recorded switch_account call, in call
    // order.
    std::vector<std::string> switched() const {
        std::vector<std::string> ids;
        for (const auto& call : broker.calls("switch_account")) ids.push_back(call.args.at(0));
        return ids;
    }
};

TEST_F(AccountSwitcher, HighlightWrapsAroundBothWays) {
    struct Step {
        KeyCode code;
        char32_t ch;
        size_t expected;
    };
    // With three accounts and the highlight at 0: Up wraps to 2, Up gives 1, k acts like Up and
    // gives 0; Down gives 1, j acts like Down and gives 2, and Down from 2 wraps to 0.
    const Step steps[] = {
        {KeyCode::Up, 0, 2},   {KeyCode::Up, 0, 1},      {KeyCode::Char, U'k', 0},
        {KeyCode::Down, 0, 1}, {KeyCode::Char, U'j', 2}, {KeyCode::Down, 0, 0},
    };
    for (const auto& step : steps) {
        if (step.code == KeyCode::Char) {
            character(step.ch);
        } else {
            key(step.code);
        }
        EXPECT_EQ(app.account_index, step.expected);
    }
    EXPECT_EQ(app.mode, Mode::AccountSwitch);

    // With no accounts, the wrap must not underflow, so the index stays at 0.
    app.state.accounts.clear();
    app.account_index = 0;
    key(KeyCode::Up);
    key(KeyCode::Down);
    EXPECT_EQ(app.account_index, 0u);
}

TEST_F(AccountSwitcher, EscOrQCloses) {
    key(KeyCode::Esc);
    EXPECT_EQ(app.mode, Mode::Normal);
    app.mode = Mode::AccountSwitch;
    character(U'q');
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_TRUE(switched().empty());
}

TEST_F(AccountSwitcher, LiveAccountsAreBlockedUnlessAllowed) {
    struct Case {
        size_t index;
        bool allow_live;
        bool switches;
    };
    const Case cases[] = {
        {0, false, true},                      // paper
        {1, false, false}, {2, false, false},  // live, and unknown counts as live
        {1, true, true},   {2, true, true},
    };
    for (const auto& c : cases) {
        // The id is read before Enter so it can be compared with the switch call and the status
        // text.
        const std::string id = app.state.accounts[c.index].id;
        SCOPED_TRACE(fmt::format("{} allow_live={}", id, c.allow_live));
        broker.clear_calls();
        app.config.account.allow_live = c.allow_live;
        app.account_index = c.index;
        app.mode = Mode::AccountSwitch;
        // Put back on every pass, because a successful switch in the previous case emptied the
        // orders.
        app.session_orders["o1"] = {working_order("o1"), {}};

        key(KeyCode::Enter);

        if (c.switches) {
            EXPECT_EQ(switched(), std::vector<std::string>{id});
            EXPECT_EQ(app.status, "Switching to " + id);
            EXPECT_EQ(app.mode, Mode::Normal);
            EXPECT_TRUE(app.session_orders.empty());
            auto history = broker.calls("request_order_history");
            ASSERT_EQ(history.size(), 1u);
            // The history request carries two numbers, and the first must not be greater than the
            // second.
            EXPECT_LE(std::stoll(history[0].args[0]), std::stoll(history[0].args[1]));
        } else {
            EXPECT_TRUE(switched().empty());
            EXPECT_EQ(app.status, fmt::format("Blocked: {} is a live account (enable allow_live "
                                              "to trade live)",
                                              id));
            EXPECT_EQ(app.mode, Mode::AccountSwitch);
            EXPECT_EQ(app.session_orders.size(), 1u);
        }
    }
}

TEST_F(AccountSwitcher, ARefusedSwitchClosesAndKeepsTheOrders) {
    // The broker refuses the switch: the error gets a "Switch error: " prefix, the switcher
    // closes, the orders stay and no history is requested.
    broker.switch_result = std::unexpected(Error::http("account locked"));
    key(KeyCode::Enter);
    EXPECT_EQ(app.status, "Switch error: HTTP error: account locked");
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_EQ(app.session_orders.size(), 1u);
    EXPECT_TRUE(broker.calls("request_order_history").empty());
}

TEST_F(AccountSwitcher, AFailedHistoryRequestStillCountsAsSwitched) {
    // The switch itself succeeded, so a failed history request undoes neither the status nor the
    // closing nor the cleared orders.
    broker.history_result = std::unexpected(Error::http("timeout"));
    key(KeyCode::Enter);
    EXPECT_EQ(app.status, "Switching to PAPER1");
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_TRUE(app.session_orders.empty());
}

TEST_F(AccountSwitcher, EnterDoesNothingWithoutAConnectionOrARow) {
    // Index 3 is past the three accounts, so Enter has no row to act on.
    app.account_index = 3;
    key(KeyCode::Enter);
    EXPECT_EQ(app.mode, Mode::AccountSwitch);
    app.account_index = 0;
    // Without a handle the app is disconnected, and Enter must do nothing, not even set a status.
    app.handle.reset();
    key(KeyCode::Enter);
    EXPECT_EQ(app.mode, Mode::AccountSwitch);
    EXPECT_EQ(app.status, "");
    EXPECT_TRUE(switched().empty());
}

}  // namespace
}  // namespace kestrel::tui
