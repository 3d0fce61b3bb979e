// Order keys through the gate against the scripted broker: prices on the tick, the account on
// screen, unknown outcomes, refresh on a connector whose data arrives pushed, an ended session.
#include <gtest/gtest.h>

#include "app_fixtures.hpp"
#include "connection.hpp"
#include "key_commands.hpp"
#include "loop_pass.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using term::kAlt;
using term::KeyEvent;
using testing::ConnectedApp;
using testing::make_account;
using testing::make_order;
using testing::make_position;
using testing::make_quote;

// The session trades the paper account PA1001, and the same id is set in the app state and on the
// broker.
struct OrderSendTest : ::testing::Test {
    ConnectedApp c;
    OrderSendTest() {
        c.app.active_symbol = "AAPL";
        c.app.state.accounts = {make_account("PA1001")};
        c.app.state.current_account = make_account("PA1001");
        c.broker->account = "PA1001";
    }
    void quote(PriceQuote q) { c.app.state.apply(PriceUpdateEvent{std::move(q)}); }
    void press(KeyEvent key) { EXPECT_FALSE(normal_key(c.app, key)); }
};

// Prices are rounded to the instrument's tick before sending, and the status shows the tick's
// decimals. With no tick, 14.80 + 0.05 goes out as exactly 14.85. A tick of 0.0001 puts an ask of
// 1.23456 at 1.2346. An ask of 2e-9 rounds to 0 and is refused.
TEST_F(OrderSendTest, HotkeyPricesGoOutOnTheTickAndShowItsDecimals) {
    struct Case {
        const char* name;
        std::optional<double> tick;  // the instrument's price increment; absent: unknown
        PriceQuote quote;
        KeyEvent key;
        std::optional<double> sent;
        std::string status;
    };
    const Case cases[] = {
        {"bid plus offset without binary noise", std::nullopt, make_quote("AAPL", 14.80, 14.9, {}),
         KeyEvent::character(U'1', kAlt), 14.85, "Sell AAPL ×1 @ 14.85 → Order placed"},
        {"a sub-penny tick", 0.0001, make_quote("AAPL", 1.2341, 1.23456, {}),
         KeyEvent::character(U'!'), 1.2346, "Buy AAPL ×1 @ 1.2346 → Order placed"},
        {"an ask far below a cent", std::nullopt, make_quote("AAPL", 1e-9, 2e-9, {}),
         KeyEvent::character(U'!'), std::nullopt,
         "Buy refused: limit price 0 is not a number above 0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.broker->clear_calls();
        Instrument instrument;
        instrument.symbol = "AAPL";
        instrument.priceIncrement = k.tick;
        // The instrument list is replaced each round so only this case's tick applies.
        c.app.state.instruments = {instrument};
        quote(k.quote);
        press(k.key);
        const auto placed = c.broker->placed();
        if (k.sent) {
            ASSERT_EQ(placed.size(), 1u);
            EXPECT_EQ(placed[0].limit_price, k.sent);
        } else {
            EXPECT_TRUE(placed.empty());
        }
        EXPECT_EQ(c.app.status, k.status);
    }
}

// A broker notice that arrives while the order is still being sent is appended after the answer
// with a dash, so neither text is lost. An empty notice leaves the answer alone.
TEST_F(OrderSendTest, ANoticeThatOvertakesTheAnswerStaysReadable) {
    quote(make_quote("AAPL", 10.0, 10.1, {}));
    c.app.state.positions = {make_position("AAPL", 10, "pos-1")};
    struct Case {
        const char* name;
        KeyEvent key;
        std::string notice;  // what the broker says before its answer is handled
        std::string status;
    };
    const Case cases[] = {
        {"a refusal before the order's answer", KeyEvent::character(U'!'),
         "Order 7 rejected: price off the tick",
         "Buy AAPL ×1 @ 10.10 → Order placed — Order 7 rejected: price off the tick"},
        {"no notice: the answer alone", KeyEvent::character(U'!'), "",
         "Buy AAPL ×1 @ 10.10 → Order placed"},
        {"a close the broker reports done first", KeyEvent::character(U'X', term::kShift),
         "Order 8 already filled", "Closing AAPL — Order 8 already filled"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The hook runs inside the broker call, during press, so the notice is applied before the
        // answer is handled; k is captured by reference and is still alive at that point.
        c.broker->while_sending = [&] {
            if (!k.notice.empty()) apply_broker_event(c.app, BrokerNoticeEvent{k.notice});
        };
        press(k.key);
        EXPECT_EQ(c.app.status, k.status);
    }
}

// When the platform makes another account current, the screen and the session stay on PA1001 with
// its positions. Order and close keys are refused until the platform names PA1001 current again.
TEST_F(OrderSendTest, NothingGoesToAnAccountTheScreenDoesNotShow) {
    quote(make_quote("AAPL", 10.0, 10.1, {}));
    c.app.state.positions = {make_position("AAPL", 10, "pos-1")};
    // The platform's account list drops the paper account and makes a live one current.
    Account live = make_account("LV2002");
    live.paper_money = false;
    apply_broker_event(c.app, AccountsEvent{{live}, live});
    EXPECT_EQ(c.app.status,
              "Platform switched the account to LV2002 — press a to choose — Blocked: LV2002 is "
              "a live account (enable allow_live to trade live)");
    // The screen stays on the account the session trades, with its positions.
    ASSERT_TRUE(c.app.state.current_account);
    EXPECT_EQ(c.app.state.current_account->id, "PA1001");
    EXPECT_EQ(c.app.state.positions.size(), 1u);
    EXPECT_EQ(c.app.state.accounts.size(), 1u);
    const std::string refusal =
        "Order not sent: the platform switched the account to LV2002 — press a to choose";
    for (auto key : {KeyEvent::character(U'!'), KeyEvent::character(U'X', term::kShift)}) {
        press(key);
        EXPECT_EQ(c.app.status, refusal);
    }
    // A switch the platform pushes on its own holds the same way.
    apply_broker_event(c.app, AccountSwitchedEvent{"LV2002"});
    EXPECT_EQ(c.app.state.current_account->id, "PA1001");
    EXPECT_TRUE(c.broker->placed().empty());
    EXPECT_TRUE(c.broker->calls("close_position").empty());

    // The platform and the session agree again: trading goes on.
    apply_broker_event(c.app,
                       AccountsEvent{{make_account("PA1001"), live}, make_account("PA1001")});
    press(KeyEvent::character(U'!'));
    EXPECT_EQ(c.broker->placed().size(), 1u);
}

// With a limit of 5 s, a quote is accepted only if quote_seen records when it arrived and that
// time is recent enough. No entry counts as unknown age and is refused, as is one 12 s old.
TEST_F(OrderSendTest, HotkeysRefuseQuotesOlderThanTheLimit) {
    c.app.config.tui.max_quote_age_s = 5;
    quote(make_quote("AAPL", 10.0, 10.1, {}));
    struct Case {
        const char* name;
        std::optional<std::chrono::seconds> age;  // absent: no quote arrived in this program
        bool sent;
    };
    const Case cases[] = {
        {"age unknown", std::nullopt, false},
        {"stalled for 12 s", std::chrono::seconds(12), false},
        {"fresh", std::chrono::seconds(0), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.broker->clear_calls();
        // Clearing quote_seen per case means the recorded time alone decides, not the quote
        // applied before the loop.
        c.app.quote_seen.clear();
        if (k.age) c.app.quote_seen["AAPL"] = std::chrono::steady_clock::now() - *k.age;
        press(KeyEvent::character(U'!'));
        EXPECT_EQ(c.broker->placed().size(), k.sent ? 1u : 0u);
        if (!k.sent) {
            EXPECT_EQ(c.app.status,
                      "Order not sent: the AAPL quote is older than 5s (max_quote_age_s)");
        }
    }
}

// When the outcome is unknown the status says so and the order is placed only once. The order
// history is requested once, and the returned order 77 is added to session_orders.
TEST_F(OrderSendTest, AnUnknownOutcomeIsSaidAndTheOrdersAskedForAgain) {
    quote(make_quote("AAPL", 10.0, 10.1, {}));
    c.broker->place_result = std::unexpected(Error::outcome_unknown("No answer within 10 s"));
    c.broker->orders_result =
        std::vector<SharedOrder>{SharedOrder(make_order("77", "77", "AAPL", "FILLED"))};
    press(KeyEvent::character(U'!'));
    EXPECT_EQ(c.app.status, kOutcomeUnknownText);
    EXPECT_EQ(c.broker->placed().size(), 1u);
    EXPECT_EQ(c.broker->calls("request_order_history").size(), 1u);
    EXPECT_EQ(c.app.session_orders.count("77"), 1u);
}

// With snapshots off, refresh keeps the positions already held and never calls get_positions, but
// it still requests the order history and reports "Refreshed".
TEST_F(OrderSendTest, RefreshKeepsWhatAPushingConnectorCannotFetch) {
    c.broker->snapshots = false;
    c.app.state.positions = {make_position("AAPL", 10), make_position("TSLA", -20)};
    press(KeyEvent::character(U'r'));
    EXPECT_EQ(c.app.state.positions.size(), 2u);
    EXPECT_EQ(c.app.status, "Refreshed");
    EXPECT_TRUE(c.broker->calls("get_positions").empty());
    EXPECT_EQ(c.broker->calls("request_order_history").size(), 1u);
}

// A lost connection carrying the session-ended text shows that text, sets link_loss and takes the
// app out of the live state.
TEST_F(OrderSendTest, AnEndedSessionReconnectsAndSaysSo) {
    apply_broker_event(c.app, ConnectionLostEvent{kSessionEndedText});
    EXPECT_EQ(c.app.status, kSessionEndedText);
    ASSERT_TRUE(c.app.link_loss);
    EXPECT_FALSE(is_live(c.app));
}

}  // namespace
}  // namespace kestrel::tui
