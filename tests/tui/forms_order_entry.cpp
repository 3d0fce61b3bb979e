/*
 * Drives the order-entry popup through its key handler, order_form_key, on an app connected to the
 * scripted TestBroker, and checks what the form holds, which quotes it subscribes and which orders
 * reach the broker. Each test first calls open_order_entry, which picks the symbol, side, focused
 * field and prefilled price. It then feeds keys through the fixture's key and keys helpers, so
 * every expectation follows from that opening state plus the keys pressed. The broker records its
 * calls by name, and subscriptions() and placed() read them back. The table-driven tests call
 * clear_calls per case so one case's calls never count in the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "forms_test_keys.hpp"
#include "order_entry.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using term::KeyCode;
using testing::BrokerCall;
using testing::ConnectedApp;
using testing::PlacedOrder;
using testing::press;
using testing::type;

// The fields go in the order bid, ask, last; the value after last is always left empty here, so no
// test depends on it.
PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last) {
    return PriceQuote{std::move(symbol), bid, ask, last, std::nullopt};
}

// Every position gets the same quantity of 100, so tests that build positions with this helper
// differ only by symbol.
Position position(std::string symbol) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = 100;
    return p;
}

// Sets only the id, instrument and transaction time; the orders-table test below expects the later
// time to come first in the rows.
Order order(std::string id, std::string instrument, std::string time) {
    Order o;
    o.orderId = std::move(id);
    o.instrument = std::move(instrument);
    o.transactionTime = std::move(time);
    return o;
}

// An app connected to a TestBroker with MSFT and AAPL positions, the first one selected.
struct OrderEntryForm : ::testing::Test {
    // Declared before app and broker because members are initialised in declaration order, and
    // both references are taken from this object.
    ConnectedApp connected;
    App& app = connected.app;
    testing::TestBroker& broker = *connected.broker;

    // Row 0 is MSFT, so any test that keeps this selection opens the form on MSFT and subscribes
    // its quotes.
    OrderEntryForm() {
        app.state.positions = {position("MSFT"), position("AAPL")};
        app.positions_table.selected = 0;
    }
    // Calls the form handler directly, so only order_form_key sees the key, whatever the app's
    // mode.
    void key(KeyCode code, term::Modifiers mods = term::kNoModifiers) {
        press(app, order_form_key, code, mods);
    }
    // Each byte becomes one character key, so "ibm" is three separate key events.
    void keys(std::string_view text) { type(app, order_form_key, text); }
    // Only subscribe_quotes calls recorded since the last clear_calls are returned.
    std::vector<BrokerCall> subscriptions() const { return broker.calls("subscribe_quotes"); }
};

// price is the exact text expected in the price field after opening; an empty string means nothing
// was prefilled.
struct PrefillCase {
    const char* name;
    std::optional<PriceQuote> quote;
    Side side;
    const char* price;
};

// A buy takes the ask and a sell the bid, and the last trade is used only when that side is
// missing. The quote map is matched by exact symbol, so an MSFTX quote leaves MSFT without a
// price. For example, bid 10.4 and ask 10.5 on a buy give "10.50", and a last of 7 gives "7.00",
// both formatted to two decimals.
TEST_F(OrderEntryForm, OpensOnTheSelectedPositionWithThePriceOfTheTradedSide) {
    const PrefillCase cases[] = {
        {"ask for a buy", quote("MSFT", 10.4, 10.5, 10.45), Side::Buy, "10.50"},
        {"bid for a sell", quote("MSFT", 10.4, 10.5, 10.45), Side::Sell, "10.40"},
        {"last when no ask", quote("MSFT", 10.4, std::nullopt, 7), Side::Buy, "7.00"},
        {"last when no bid", quote("MSFT", std::nullopt, 10.5, 7), Side::Sell, "7.00"},
        {"last only, buy", quote("MSFT", std::nullopt, std::nullopt, 7), Side::Buy, "7.00"},
        {"last only, sell", quote("MSFT", std::nullopt, std::nullopt, 7), Side::Sell, "7.00"},
        {"empty quote", quote("MSFT", std::nullopt, std::nullopt, std::nullopt), Side::Buy, ""},
        {"no quote", std::nullopt, Side::Buy, ""},
        {"quote of another symbol only", quote("MSFTX", 1, 2, 3), Side::Buy, ""},
    };
    // Quotes and recorded calls are reset each round so a quote or subscription from an earlier
    // case cannot satisfy a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.state.quotes.clear();
        if (c.quote) app.state.quotes[c.quote->symbol] = *c.quote;
        broker.clear_calls();

        open_order_entry(app, c.side);

        EXPECT_EQ(app.mode, Mode::OrderForm);
        EXPECT_EQ(app.order_entry.symbol, "MSFT");
        EXPECT_EQ(app.order_entry.side, c.side);
        // Field 1 is the quantity: with the symbol already known, opening skips the symbol field
        // (0).
        EXPECT_EQ(app.order_entry.focused_field, 1);
        EXPECT_EQ(app.order_entry.quantity, "");
        EXPECT_EQ(app.order_entry.price, c.price);
        // Exactly one subscription is made for the opened symbol, even in the cases where no quote
        // was stored yet.
        EXPECT_EQ(subscriptions(), (std::vector<BrokerCall>{{"subscribe_quotes", {"MSFT"}}}));
        // Puts the app back in Normal mode so every case opens the form from the same mode.
        app.mode = Mode::Normal;
    }
}

// With the orders table focused, the selected order's instrument wins. No selection, an index past
// the end, or a position row with an empty symbol all fall back to active_symbol.
TEST_F(OrderEntryForm, TakesTheSymbolFromTheSelectedOrderElseTheActiveSymbol) {
    app.session_orders["1"] = {order("1", "OLD", "2024-05-06T10:00:00Z"), {}};
    app.session_orders["2"] = {order("2", "NEW", "2024-05-06T11:00:00Z"), {}};
    app.focus = Focus::OrdersTable;
    // Index 1 is OLD because the NEW order has the later transaction time and rows run newest
    // first.
    app.orders_table.selected = 1;  // rows are newest first
    open_order_entry(app, Side::Buy);
    EXPECT_EQ(app.order_entry.symbol, "OLD");

    app.orders_table.selected.reset();
    app.active_symbol = "ACTIVE";
    open_order_entry(app, Side::Buy);
    EXPECT_EQ(app.order_entry.symbol, "ACTIVE");

    app.orders_table.selected = 7;  // beyond the list
    open_order_entry(app, Side::Buy);
    EXPECT_EQ(app.order_entry.symbol, "ACTIVE");

    app.focus = Focus::PositionsTable;
    // Focus now on the positions table with row 0 still selected, but its symbol is blank.
    app.state.positions[0].symbol = "";  // a row without a symbol falls back too
    open_order_entry(app, Side::Buy);
    EXPECT_EQ(app.order_entry.symbol, "ACTIVE");
}

// With no row selected and no active symbol the form opens empty on field 0, the symbol field, and
// makes no subscription because there is no symbol to subscribe.
TEST_F(OrderEntryForm, WithoutAnySymbolStartsInTheSymbolFieldAndSubscribesNothing) {
    app.positions_table.selected.reset();
    open_order_entry(app, Side::Sell);
    EXPECT_EQ(app.mode, Mode::OrderForm);
    EXPECT_EQ(app.order_entry.symbol, "");
    EXPECT_EQ(app.order_entry.focused_field, 0);
    EXPECT_TRUE(subscriptions().empty());
}

TEST_F(OrderEntryForm, RefusesToOpenWhileDisconnected) {
    // An empty handle is how the app is put into the disconnected state; the form then stays
    // closed and the status tells the user how to connect.
    app.handle.reset();
    open_order_entry(app, Side::Buy);
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_EQ(app.status, "Not connected — press c to connect");
}

// Fills some fields, flips the side, triggers a validation message and closes with Esc, which
// keeps the contents. A second open must then drop all of that.
TEST_F(OrderEntryForm, OpeningAgainResetsEveryField) {
    open_order_entry(app, Side::Buy);
    keys("5");
    key(KeyCode::Tab);
    key(KeyCode::Tab);
    key(KeyCode::Right);  // side → sell
    // The form opened with no quote for MSFT, so the price is empty and Enter on a limit order
    // yields a message.
    key(KeyCode::Enter);  // no price: a message
    ASSERT_FALSE(app.order_entry.message.empty());
    key(KeyCode::Esc);
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_EQ(app.order_entry.quantity, "5");  // closing keeps the contents

    app.positions_table.selected.reset();
    open_order_entry(app, Side::Buy);
    // A default-constructed OrderEntry supplies the expected defaults; only the side is set,
    // because open_order_entry takes it as an argument.
    OrderEntry fresh;
    fresh.side = Side::Buy;
    EXPECT_EQ(app.order_entry.symbol, fresh.symbol);
    EXPECT_EQ(app.order_entry.quantity, fresh.quantity);
    EXPECT_EQ(app.order_entry.price, fresh.price);
    EXPECT_EQ(app.order_entry.message, fresh.message);
    EXPECT_EQ(app.order_entry.side, fresh.side);
    EXPECT_EQ(app.order_entry.order_type, fresh.order_type);
    EXPECT_EQ(app.order_entry.time_in_force, fresh.time_in_force);
    // Field 0 because the selection was cleared above, so there is no symbol to skip past.
    EXPECT_EQ(app.order_entry.focused_field, 0);
}

// An emptied price is refilled from the quote, but a price that is only shortened is not. The buy
// opens at "10.50"; one Backspace leaves "10.5", which stays. Four more empty the field, and that
// key refills it to "10.50".
TEST_F(OrderEntryForm, ErasingThePriceRefillsItFromTheQuote) {
    app.state.quotes["MSFT"] = quote("MSFT", 10.4, 10.5, std::nullopt);
    open_order_entry(app, Side::Buy);
    key(KeyCode::Tab);  // price
    key(KeyCode::Backspace);
    EXPECT_EQ(app.order_entry.price, "10.5");
    for (int i = 0; i < 4; ++i) key(KeyCode::Backspace);
    EXPECT_EQ(app.order_entry.price, "10.50");
}

// Storing a quote in app state does not touch the form by itself; the form only picks it up when
// it handles its next key. The sell then takes the bid, 10.4, shown as "10.40".
TEST_F(OrderEntryForm, AQuoteArrivingLaterFillsTheEmptyPriceOnTheNextKey) {
    open_order_entry(app, Side::Sell);
    ASSERT_EQ(app.order_entry.price, "");
    app.state.quotes["MSFT"] = quote("MSFT", 10.4, 10.5, std::nullopt);
    EXPECT_EQ(app.order_entry.price, "");
    key(KeyCode::Up);  // a key that does nothing of its own
    EXPECT_EQ(app.order_entry.price, "10.40");
}

// Each typed character is upper-cased. The price stays empty until the symbol reaches "AAPL", the
// only symbol with a quote, then takes its ask of 190.25. Spaces and digits are kept in the
// symbol, and Backspace removes the last character.
TEST_F(OrderEntryForm, TypedSymbolIsUpperCasedAndFindsItsQuote) {
    app.positions_table.selected.reset();
    app.state.quotes["AAPL"] = quote("AAPL", 190.1, 190.25, std::nullopt);
    open_order_entry(app, Side::Buy);
    keys("aap");
    EXPECT_EQ(app.order_entry.price, "");
    keys("l");
    EXPECT_EQ(app.order_entry.symbol, "AAPL");
    EXPECT_EQ(app.order_entry.price, "190.25");
    keys(" x1");
    EXPECT_EQ(app.order_entry.symbol, "AAPL X1");
    key(KeyCode::Backspace);
    EXPECT_EQ(app.order_entry.symbol, "AAPL X");
}

// The key filter keeps only digits and points: "1a2. -e5" becomes "12.5". It does not check the
// number's shape, so "3.2.1" is accepted here and is only refused when the order is sent.
TEST_F(OrderEntryForm, QuantityAndPriceTakeOnlyDigitsAndPoints) {
    open_order_entry(app, Side::Buy);
    keys("1a2. -e5");
    EXPECT_EQ(app.order_entry.quantity, "12.5");
    key(KeyCode::Tab);
    keys("x3.2.1");
    EXPECT_EQ(app.order_entry.price, "3.2.1");
    keys(" ");  // space is not a toggle here
    EXPECT_EQ(app.order_entry.side, Side::Buy);
    EXPECT_EQ(app.order_entry.price, "3.2.1");
}

// Fields 3, 4 and 5 hold side, order type and time in force. Left, Right and space flip only the
// focused one, and any other character is ignored there. On the symbol field Right changes
// nothing.
TEST_F(OrderEntryForm, TogglesFlipOnlyTheFocusedChoice) {
    app.positions_table.selected.reset();
    open_order_entry(app, Side::Buy);
    key(KeyCode::Right);  // symbol field: nothing to flip
    EXPECT_EQ(app.order_entry.side, Side::Buy);
    // Three Tabs move from field 0 to field 3, the side toggle.
    press(app, order_form_key, KeyCode::Tab, term::kNoModifiers, 3);
    key(KeyCode::Left);
    EXPECT_EQ(app.order_entry.side, Side::Sell);
    keys(" ");
    EXPECT_EQ(app.order_entry.side, Side::Buy);
    key(KeyCode::Tab);
    keys("m");  // other characters are ignored on a toggle
    key(KeyCode::Right);
    EXPECT_EQ(app.order_entry.order_type, OrderType::Market);
    key(KeyCode::Tab);
    keys(" ");
    EXPECT_EQ(app.order_entry.time_in_force, TimeInForce::Gtc);
    EXPECT_EQ(app.order_entry.side, Side::Buy);
    // The symbol stays empty, showing that none of the toggle keys was typed into the symbol
    // field.
    EXPECT_EQ(app.order_entry.symbol, "");
}

// Tab wraps from field 5 back to 0. Shift+Tab and BackTab, with or without Shift, all step
// backwards and wrap from 0 to 5.
TEST_F(OrderEntryForm, TabMovesTheFocusRoundBothWays) {
    app.positions_table.selected.reset();
    open_order_entry(app, Side::Buy);
    struct Step {
        KeyCode code;
        term::Modifiers mods;
        int expected;
    };
    const Step steps[] = {
        {KeyCode::Tab, term::kNoModifiers, 1},
        {KeyCode::Tab, term::kNoModifiers, 2},
        {KeyCode::Tab, term::kNoModifiers, 3},
        {KeyCode::Tab, term::kNoModifiers, 4},
        {KeyCode::Tab, term::kNoModifiers, 5},
        {KeyCode::Tab, term::kNoModifiers, 0},
        {KeyCode::Tab, term::kShift, 5},
        {KeyCode::Tab, term::kShift, 4},
        {KeyCode::BackTab, term::kNoModifiers, 3},
        {KeyCode::BackTab, term::kShift, 2},
        {KeyCode::Tab, term::kShift, 1},
        {KeyCode::Tab, term::kShift, 0},
        {KeyCode::BackTab, term::kNoModifiers, 5},
    };
    for (const auto& step : steps) {
        key(step.code, step.mods);
        EXPECT_EQ(app.order_entry.focused_field, step.expected);
    }
}

// Leaving the symbol field with Tab subscribes the typed symbol, upper-cased. Leaving it empty, or
// leaving any other field, subscribes nothing, so exactly one IBM call is recorded.
TEST_F(OrderEntryForm, TabFromATypedSymbolSubscribesItsQuotes) {
    app.positions_table.selected.reset();
    open_order_entry(app, Side::Buy);
    key(KeyCode::Tab);  // empty symbol: nothing to subscribe
    press(app, order_form_key, KeyCode::Tab, term::kShift);
    keys("ibm");
    key(KeyCode::Tab);
    key(KeyCode::Tab);  // leaving another field subscribes nothing
    EXPECT_EQ(subscriptions(), (std::vector<BrokerCall>{{"subscribe_quotes", {"IBM"}}}));
}

// placed is the one order expected at the broker; nullopt means nothing may be sent.
struct SendCase {
    const char* name;
    const char* symbol;
    const char* quantity;
    const char* price;
    OrderType type;
    const char* message;
    std::optional<PlacedOrder> placed;
};

// Enter checks the symbol, then the quantity, then, for limit orders only, the price; the first
// failure sets the message and sends nothing. The symbol is trimmed and upper-cased only in the
// order sent. A price of 10.004 goes out as 10.0. The last-quote check refuses AAPL at 20000
// because 1000 × 19.5 = 19500.
TEST_F(OrderEntryForm, SendingValidatesAndPlacesTheOrder) {
    const SendCase cases[] = {
        {"limit buy", "MSFT", "10", "10.5", OrderType::Limit, "Sent: Order placed",
         PlacedOrder{"MSFT", "BUY", 10, "LIMIT", 10.5, "DAY", std::nullopt, std::nullopt}},
        {"symbol trimmed and upper-cased", " msft ", " 1.5 ", " 2 ", OrderType::Limit,
         "Sent: Order placed",
         PlacedOrder{"MSFT", "BUY", 1.5, "LIMIT", 2.0, "DAY", std::nullopt, std::nullopt}},
        {"market without price", "MSFT", "3", "", OrderType::Market, "Sent: Order placed",
         PlacedOrder{"MSFT", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt}},
        {"market ignores a bad price", "MSFT", "3", "1..2", OrderType::Market, "Sent: Order placed",
         PlacedOrder{"MSFT", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt}},
        {"empty symbol", "", "1", "1", OrderType::Limit, "Enter symbol", std::nullopt},
        {"blank symbol", "   ", "1", "1", OrderType::Limit, "Enter symbol", std::nullopt},
        {"empty quantity", "MSFT", "", "1", OrderType::Limit, "Enter valid quantity", std::nullopt},
        {"zero quantity", "MSFT", "0", "1", OrderType::Limit, "Enter valid quantity", std::nullopt},
        {"two points in quantity", "MSFT", "1.2.3", "1", OrderType::Limit, "Enter valid quantity",
         std::nullopt},
        {"lone point quantity", "MSFT", ".", "1", OrderType::Limit, "Enter valid quantity",
         std::nullopt},
        {"empty price", "MSFT", "1", "", OrderType::Limit, "Enter valid price", std::nullopt},
        {"zero price", "MSFT", "1", "0.00", OrderType::Limit, "Enter valid price", std::nullopt},
        {"two points in price", "MSFT", "1", "1..5", OrderType::Limit, "Enter valid price",
         std::nullopt},
        {"quantity checked before price", "MSFT", "0", "x", OrderType::Limit,
         "Enter valid quantity", std::nullopt},
        {"quantity beyond whole numbers", "MSFT", "100000000000000000000", "1", OrderType::Limit,
         "Refused: quantity 1e+20 is not a number above 0 and at most 9007199254740991",
         std::nullopt},
        {"a typed price goes on the tick", "MSFT", "1", "10.004", OrderType::Limit,
         "Sent: Order placed",
         PlacedOrder{"MSFT", "BUY", 1, "LIMIT", 10.0, "DAY", std::nullopt, std::nullopt}},
        {"a price beyond 1,000 times the last quote", "AAPL", "1", "20000", OrderType::Limit,
         "Order not sent: limit 20000 is more than 1000 times the last quote of AAPL (19.5)",
         std::nullopt},
    };
    // Only AAPL has a quote, so only the AAPL case has a last price to compare against.
    app.state.quotes["AAPL"] = quote("AAPL", 19.4, 19.6, 19.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broker.clear_calls();
        // The fields are set directly instead of typed, so cases can hold text the key filter
        // would reject, such as spaces in " 1.5 " or "x" in the price.
        app.mode = Mode::OrderForm;
        // A marker status shows that sending writes only the form's message, never the app status.
        app.status = "before";
        auto& form = app.order_entry;
        form.reset();
        form.symbol = c.symbol;
        form.quantity = c.quantity;
        form.price = c.price;
        form.order_type = c.type;

        key(KeyCode::Enter);

        EXPECT_EQ(form.message, c.message);
        auto placed = broker.placed();
        if (c.placed) {
            EXPECT_EQ(placed, std::vector<PlacedOrder>{*c.placed});
        } else {
            EXPECT_TRUE(placed.empty());
        }
        // Sending never closes the form nor rewrites what was typed.
        EXPECT_EQ(app.mode, Mode::OrderForm);
        EXPECT_EQ(app.status, "before");
        EXPECT_EQ(form.symbol, c.symbol);
        EXPECT_EQ(form.quantity, c.quantity);
        EXPECT_EQ(form.price, c.price);
    }
}

// The sell keeps quantity 7 and price 11. Three Tabs from the price field reach time in force, and
// Right makes it GTC. A second Enter sends again because the form stays open with the same
// contents.
TEST_F(OrderEntryForm, SendsTheChosenSideAndTimeInForce) {
    open_order_entry(app, Side::Sell);
    keys("7");
    key(KeyCode::Tab);
    keys("11");
    press(app, order_form_key, KeyCode::Tab, term::kNoModifiers, 3);
    key(KeyCode::Right);  // GTC
    key(KeyCode::Enter);
    EXPECT_EQ(broker.placed(), (std::vector<PlacedOrder>{{"MSFT", "SELL", 7, "LIMIT", 11.0, "GTC",
                                                          std::nullopt, std::nullopt}}));
    key(KeyCode::Enter);  // the form stays open for the next one
    EXPECT_EQ(broker.placed().size(), 2u);
}

// The broker's answer text gets the prefix "Sent: " and its error text the prefix "Error: ".
// Typing afterwards leaves the message as it is. Once the handle is gone, Enter reports "Not
// connected".
TEST_F(OrderEntryForm, ShowsTheBrokersAnswerOrError) {
    open_order_entry(app, Side::Buy);
    keys("1");
    key(KeyCode::Tab);
    keys("5");
    broker.place_result = std::string("Order 42 accepted");
    key(KeyCode::Enter);
    EXPECT_EQ(app.order_entry.message, "Sent: Order 42 accepted");

    broker.place_result = std::unexpected(Error::http("insufficient buying power"));
    key(KeyCode::Enter);
    EXPECT_EQ(app.order_entry.message, "Error: HTTP error: insufficient buying power");
    keys("0");  // typing leaves the message in place
    EXPECT_EQ(app.order_entry.message, "Error: HTTP error: insufficient buying power");

    app.handle.reset();
    key(KeyCode::Enter);
    EXPECT_EQ(app.order_entry.message, "Not connected");
}

}  // namespace
}  // namespace kestrel::tui
