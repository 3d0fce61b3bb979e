// Trading hotkeys against the scripted broker: exact orders sent and the status they leave.


#include <gtest/gtest.h>

#include <limits>

#include "app_fixtures.hpp"
#include "key_commands.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using term::kAlt;
using term::KeyEvent;
using term::kShift;
using testing::ConnectedApp;
using testing::make_position;
using testing::make_quote;
using testing::PlacedOrder;

// Every hotkey order expected here is a DAY limit order with the two trailing fields empty.
PlacedOrder limit(const char* symbol, const char* side, double quantity, double price) {
    return PlacedOrder{symbol, side, quantity, "LIMIT", price, "DAY", std::nullopt, std::nullopt};
}

// Closing half a position reduces it: the platform must not take it for an opening order.
PlacedOrder closing(const char* symbol, const char* side, double quantity, double price) {
    PlacedOrder order = limit(symbol, side, quantity, price);
    // Only this field separates a closing order from a plain limit order in the comparisons below.
    order.position_effect = "CLOSING";
    return order;
}

// AAPL is active and short 7 with the position uid pos-1; MSFT is long 3 with no uid given.
struct HotkeyTest : ::testing::Test {
    ConnectedApp c;
    HotkeyTest() {
        c.app.active_symbol = "AAPL";
        c.app.state.positions = {make_position("AAPL", -7, "pos-1"), make_position("MSFT", 3)};
    }
    // Quotes go in through state.apply as a pushed price update rather than a direct write to the
    // quote map.
    void quote(PriceQuote q) { c.app.state.apply(PriceUpdateEvent{std::move(q)}); }
    // Every key pressed through this helper is expected to make normal_key return false.
    void press(KeyEvent key) { EXPECT_FALSE(normal_key(c.app, key)); }
};

// With bid 10 and ask 20, '!' buys 1 at the ask and '@' buys 2. Alt+1 sells at the bid plus its
// offset, 10 + 0.05 = 10.05. Shift+C closes half of the short 7 by buying 3.5 at the ask.
TEST_F(HotkeyTest, DefaultBindingsPriceOffTheQuote) {
    quote(make_quote("AAPL", 10.0, 20.0, 15.0));
    struct Case {
        const char* name;
        KeyEvent key;
        PlacedOrder sent;
        std::string status;
    };
    const Case cases[] = {
        {"Shift+! with SHIFT", KeyEvent::character(U'!', kShift), limit("AAPL", "BUY", 1, 20.0),
         "Buy AAPL ×1 @ 20.00 → Order placed"},
        {"Shift+! without SHIFT", KeyEvent::character(U'!'), limit("AAPL", "BUY", 1, 20.0),
         "Buy AAPL ×1 @ 20.00 → Order placed"},
        {"Shift+@ buys two", KeyEvent::character(U'@'), limit("AAPL", "BUY", 2, 20.0),
         "Buy AAPL ×2 @ 20.00 → Order placed"},
        {"Alt+1 adds the offset to the bid", KeyEvent::character(U'1', kAlt),
         limit("AAPL", "SELL", 1, 10.05), "Sell AAPL ×1 @ 10.05 → Order placed"},
        {"close half of a short buys at the ask", KeyEvent::character(U'C', kShift),
         closing("AAPL", "BUY", 3.5, 20.0), "Close ½ AAPL ×3 @ 20.00 → Order placed"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.broker->clear_calls();
        press(k.key);
        EXPECT_EQ(c.broker->placed(), std::vector<PlacedOrder>{k.sent});
        EXPECT_EQ(c.app.status, k.status);
    }
}

// A one-sided or crossed quote is no market to price from: the last trade or a side left over
// from an earlier update would send an order at a price nobody quotes.
TEST_F(HotkeyTest, QuotesThatCannotPriceAnOrderSendNothing) {
    // Each quote is tried with both a buy key and a sell key, and each must leave the same refusal
    // status.
    const struct {
        const char* name;
        PriceQuote quote;
        std::string status;
    } cases[] = {
        {"last price only", make_quote("AAPL", std::nullopt, std::nullopt, 5.0),
         "Order not sent: no two-sided quote for AAPL"},
        {"ask missing", make_quote("AAPL", 10.0, std::nullopt, 5.0),
         "Order not sent: no two-sided quote for AAPL"},
        {"crossed", make_quote("AAPL", 10.5, 10.0, std::nullopt),
         "Order not sent: crossed quote for AAPL (bid 10.5 above ask 10)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Clearing first means a side stored by the previous case cannot complete this case's
        // quote.
        c.app.state.quotes.clear();
        quote(k.quote);
        for (auto key : {KeyEvent::character(U'!'), KeyEvent::character(U'1', kAlt)}) {
            press(key);
            EXPECT_EQ(c.app.status, k.status);
        }
    }
    // Checked once after all cases, so no key in any case may have reached the broker.
    EXPECT_TRUE(c.broker->placed().empty());
}

// Half of a long position of 1 is raised to 1; half of MSFT's 3 is 1.5. Both are sold at the bid,
// 9.5 and 99.
TEST_F(HotkeyTest, CloseHalfOfALongSellsAtTheBidAndNeverBelowOne) {
    c.app.state.positions = {make_position("AAPL", 1), make_position("MSFT", 3)};
    quote(make_quote("AAPL", 9.5, 10.0, std::nullopt));
    quote(make_quote("MSFT", 99.0, 100.0, std::nullopt));
    press(KeyEvent::character(U'C', kShift));
    c.app.active_symbol = "MSFT";
    press(KeyEvent::character(U'C', kShift));
    EXPECT_EQ(c.broker->placed(), (std::vector<PlacedOrder>{closing("AAPL", "SELL", 1, 9.5),
                                                            closing("MSFT", "SELL", 1.5, 99.0)}));
    EXPECT_EQ(c.app.status, "Close ½ MSFT ×1 @ 99.00 → Order placed");
}

// Shift+X sends close_position with the position's uid and symbol; a broker error then shows with
// the prefix "Close error:".
TEST_F(HotkeyTest, ClosePositionUsesTheUid) {
    press(KeyEvent::character(U'X', kShift));
    EXPECT_EQ(c.broker->calls("close_position"),
              (std::vector<testing::BrokerCall>{{"close_position", {"pos-1", "AAPL"}}}));
    EXPECT_EQ(c.app.status, "Closing AAPL");
    c.broker->close_result = std::unexpected(Error::http("nope"));
    press(KeyEvent::character(U'X', kShift));
    EXPECT_EQ(c.app.status, "Close error: HTTP error: nope");
}

// Each action names itself in front of the broker's error text, so the user can tell which key
// failed.
TEST_F(HotkeyTest, BrokerErrorsBecomeTheStatus) {
    quote(make_quote("AAPL", 10.0, 20.0, std::nullopt));
    c.broker->place_result = std::unexpected(Error::http("rejected"));
    press(KeyEvent::character(U'!'));
    EXPECT_EQ(c.app.status, "Buy error: HTTP error: rejected");
    press(KeyEvent::character(U'1', kAlt));
    EXPECT_EQ(c.app.status, "Sell error: HTTP error: rejected");
    press(KeyEvent::character(U'C', kShift));
    EXPECT_EQ(c.app.status, "Close ½ error: HTTP error: rejected");
}

// Each missing prerequisite has its own status. The check on calls() with no name asserts that no
// broker call of any kind was made.
TEST_F(HotkeyTest, NothingIsSentWithoutWhatTheActionNeeds) {
    struct Case {
        const char* name;
        std::optional<std::string> active;
        KeyEvent key;
        std::string status;
    };
    const Case cases[] = {
        {"no quote for buy", "AAPL", KeyEvent::character(U'!'), "No quote for AAPL — press r"},
        {"no quote for sell", "AAPL", KeyEvent::character(U'1', kAlt),
         "No quote for AAPL — press r"},
        {"no quote for close half", "AAPL", KeyEvent::character(U'C', kShift),
         "No quote for AAPL — press r"},
        {"no position for close half", "TSLA", KeyEvent::character(U'C', kShift),
         "No open position in TSLA"},
        {"no position for close", "TSLA", KeyEvent::character(U'X', kShift),
         "No open position in TSLA"},
        {"no active symbol", std::nullopt, KeyEvent::character(U'!'),
         "No active symbol — navigate to a position or order first"},
    };
    // A quote for another symbol does not count.
    quote(make_quote("MSFT", 1.0, 2.0, 3.0));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.app.active_symbol = k.active;
        press(k.key);
        EXPECT_EQ(c.app.status, k.status);
    }
    EXPECT_TRUE(c.broker->calls().empty());
}

// Each case installs a single binding on z, bypassing the configuration's checks. Quantities of
// inf, -5 and half of 1e300 (5e+299) are refused. A NaN offset, and an ask of 1.797e308 plus an
// offset of 1e308, leave no usable price. A bid and ask of zero count as no two-sided quote.
TEST_F(HotkeyTest, OrdersWithImpossibleValuesAreRefusedNotSent) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Position> positions;
        PriceQuote quote;
        HotkeyBinding binding;
        std::string status;
    };
    const Case cases[] = {
        // Bindings built in code can hold what the configuration file refuses.
        {"infinite quantity",
         {},
         make_quote("AAPL", 10.0, 20.0, std::nullopt),
         {"z", "limit_buy", inf, std::nullopt},
         "Buy refused: quantity inf is not a number above 0 and at most 9007199254740991"},
        {"nan offset",
         {},
         make_quote("AAPL", 10.0, 20.0, std::nullopt),
         {"z", "limit_sell", 1.0, nan},
         "Order not sent: no usable price for AAPL"},
        {"negative quantity",
         {},
         make_quote("AAPL", 10.0, 20.0, std::nullopt),
         {"z", "limit_buy", -5.0, std::nullopt},
         "Buy refused: quantity -5 is not a number above 0 and at most 9007199254740991"},
        {"pushed position of 1e300",
         {make_position("AAPL", 1e300)},
         make_quote("AAPL", 10.0, 20.0, std::nullopt),
         {"z", "close_half", {}, {}},
         "Close ½ refused: quantity 5e+299 is not a number above 0 and at most 9007199254740991"},
        {"pushed price of 1.797e308 plus an offset",
         {},
         make_quote("AAPL", 1.0, 1.797e308, std::nullopt),
         {"z", "limit_buy", 1.0, 1e308},
         "Order not sent: no usable price for AAPL"},
        {"a quote of zero",
         {},
         make_quote("AAPL", 0.0, 0.0, std::nullopt),
         {"z", "limit_buy", 1.0, std::nullopt},
         "Order not sent: no two-sided quote for AAPL"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Replacing the whole state drops positions and quotes from the previous case.
        c.app.state = AppState{};
        c.app.state.positions = k.positions;
        quote(k.quote);
        c.app.config.hotkeys = {k.binding};
        press(KeyEvent::character(U'z'));
        EXPECT_EQ(c.app.status, k.status);
    }
    // Checked once after all cases: none of the impossible values may have produced an order.
    EXPECT_TRUE(c.broker->placed().empty());
}

// "F5" never parses, so its binding never fires. Ctrl+Space buys 100 at the ask plus -0.25, 20 -
// 0.25 = 19.75. An unknown action name only sets a status. z without Shift does not fire for z
// with Shift, and z alone sells 2.5 at the bid of 10.
TEST_F(HotkeyTest, BindingsFromTheConfiguration) {
    quote(make_quote("AAPL", 10.0, 20.0, std::nullopt));
    c.app.config.hotkeys = {
        {"F5", "limit_buy", 1.0, std::nullopt},
        {"Ctrl+Space", "limit_buy", 100.0, -0.25},
        {"Enter", "explode", std::nullopt, std::nullopt},
        {"z", "limit_sell", 2.5, std::nullopt},
    };
    press(KeyEvent::character(U' ', term::kControl));
    EXPECT_EQ(c.app.status, "Buy AAPL ×100 @ 19.75 → Order placed");
    press(KeyEvent::key(term::KeyCode::Enter));
    EXPECT_EQ(c.app.status, "Unknown hotkey action: explode");
    // A binding without Shift does not fire for a key reported with SHIFT.
    c.app.status.clear();
    press(KeyEvent::character(U'z', kShift));
    EXPECT_TRUE(c.app.status.empty());
    press(KeyEvent::character(U'z'));
    EXPECT_EQ(c.app.status, "Sell AAPL ×2 @ 10.00 → Order placed");
    EXPECT_EQ(c.broker->placed(), (std::vector<PlacedOrder>{limit("AAPL", "BUY", 100, 19.75),
                                                            limit("AAPL", "SELL", 2.5, 10.0)}));
}

// Built from a default Config with no broker connection; even with an active symbol and a quote,
// none of these keys changes the status.
TEST(Hotkeys, DoNothingWithoutAConnection) {
    App app{Config{}};
    app.active_symbol = "AAPL";
    app.state.apply(PriceUpdateEvent{make_quote("AAPL", 1.0, 2.0, 3.0)});
    for (auto key : {KeyEvent::character(U'!'), KeyEvent::character(U'1', kAlt),
                     KeyEvent::character(U'%'), KeyEvent::key(term::KeyCode::Home)}) {
        EXPECT_FALSE(normal_key(app, key));
        EXPECT_TRUE(app.status.empty());
    }
}

// The offset is added to the chosen side's price on both sides, and no offset leaves the price as
// is. The symbol lookup is case-sensitive, so "aapl" finds nothing.
TEST(Hotkeys, LimitPriceAddsTheOffsetOnBothSides) {
    App app{Config{}};
    app.state.apply(PriceUpdateEvent{make_quote("AAPL", 10.0, 20.0, 15.0)});
    EXPECT_EQ(get_limit_price(app, "AAPL", QuoteSide::Ask, -0.5), 19.5);
    EXPECT_EQ(get_limit_price(app, "AAPL", QuoteSide::Bid, -0.5), 9.5);
    EXPECT_EQ(get_limit_price(app, "AAPL", QuoteSide::Bid, std::nullopt), 10.0);
    EXPECT_FALSE(get_limit_price(app, "aapl", QuoteSide::Bid, std::nullopt));
}

}  // namespace
}  // namespace kestrel::tui
