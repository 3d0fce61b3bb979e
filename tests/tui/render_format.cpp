/*
 * Tests the text and colour helpers the renderer uses. These cover figures, popup geometry,
 * terminal order statuses, session keys, the time column, a saturating integer conversion, hotkey
 * legend entries and config field spans. Most cases are for realized P&L: filled() builds an
 * order, and pnl_of() puts orders in a session, sorts them newest first with sorted_order_refs and
 * runs realized_pnl, mapping each figure back to its order key. The last P&L test checks that an
 * OrderList's kept figures and order match a fresh calculation after each change to the session.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app.hpp"
#include "format.hpp"

namespace kestrel::tui {
namespace {

using term::Color;
using term::Rect;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// fmt prints two decimals, or "--" for no value. fmt_colored makes no value DarkGray, zero and
// above Green, and negatives and NaN Red.
TEST(RenderFormat, FiguresAndTheirColours) {
    struct Case {
        std::optional<double> value;
        std::string text;
        Color color;
    };
    const Case cases[] = {
        {std::nullopt, "--", Color::DarkGray}, {0.0, "0.00", Color::Green},
        {1234.567, "1234.57", Color::Green},   {-0.5, "-0.50", Color::Red},
        {NaN, fmt(NaN), Color::Red},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt(c.value), c.text);
        EXPECT_EQ(fmt_colored(c.value), (ColoredText{c.text, c.color}));
    }
}

TEST(RenderFormat, PopupRectIsCentredAndClippedToTheArea) {
    // Centring: x = 0 + (60 − 56) / 2 = 2 and y = 0 + (30 − 8) / 2 = 11.
    EXPECT_EQ(popup_rect(56, 8, Rect{0, 0, 60, 30}), (Rect{2, 11, 56, 8}));
    // Odd leftovers round down; the area's own corner is honoured.
    EXPECT_EQ(popup_rect(10, 3, Rect{5, 2, 21, 10}), (Rect{10, 5, 10, 3}));
    // Wider or taller than the area: the whole area.
    EXPECT_EQ(popup_rect(86, 16, Rect{3, 4, 40, 10}), (Rect{3, 4, 40, 10}));
    // A zero-size popup sits at the centre of a 10×10 area, (5, 5).
    EXPECT_EQ(popup_rect(0, 0, Rect{0, 0, 10, 10}), (Rect{5, 5, 0, 0}));
}

// Only exact uppercase texts count as terminal, including both the CANCELLED and CANCELED
// spellings. Lowercase, a trailing space, PARTIALLY_FILLED, an empty text and no status at all are
// not terminal.
TEST(RenderFormat, TerminalStatusesAreExactTexts) {
    for (const char* s : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"})
        EXPECT_TRUE(is_terminal_status(std::string(s))) << s;
    for (const char* s : {"WORKING", "filled", "FILLED ", "PARTIALLY_FILLED", ""})
        EXPECT_FALSE(is_terminal_status(std::string(s))) << s;
    EXPECT_FALSE(is_terminal_status(std::nullopt));
}

// A chain id wins over the order id whenever it is present.
TEST(RenderFormat, SessionOrderKeyPrefersTheChainIdEvenWhenEmpty) {
    Order o;
    EXPECT_EQ(session_order_key(o), std::nullopt);
    o.orderId = "7";
    EXPECT_EQ(session_order_key(o), "7");
    o.orderChainId = "C1";
    EXPECT_EQ(session_order_key(o), "C1");
    // An empty chain id still wins, so the key is nullopt even though orderId is "7".
    o.orderChainId = "";
    EXPECT_EQ(session_order_key(o), std::nullopt);
}

// The transaction time wins over the issue time. A full ISO timestamp is cut to its HH:MM:SS part,
// and a plain "14:03" is shown as it is.
TEST(RenderFormat, TimeColumnKeepsTheTimeOfDayOfFullTimestamps) {
    Order o;
    EXPECT_EQ(order_time_text(o), "--");
    o.issueTime = "2024-05-06T09:30:00Z";
    EXPECT_EQ(order_time_text(o), "09:30:00");
    o.transactionTime = "2024-05-06T14:03:22.123Z";
    EXPECT_EQ(order_time_text(o), "14:03:22");
    o.transactionTime = "14:03";
    EXPECT_EQ(order_time_text(o), "14:03");
    o.transactionTime = "2024-05-06T14:03:2";  // 18 bytes: too short to cut
    EXPECT_EQ(order_time_text(o), "2024-05-06T14:03:2");
}

// Truncates toward zero, maps NaN to 0, and clamps values beyond the int64 range, including
// +infinity, to the nearest limit.
TEST(RenderFormat, WholeNumberTruncatesAndSaturates) {
    EXPECT_EQ(whole_number(2.7), 2);
    EXPECT_EQ(whole_number(-2.7), -2);
    EXPECT_EQ(whole_number(NaN), 0);
    EXPECT_EQ(whole_number(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(whole_number(-1e30), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(whole_number(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::int64_t>::max());
}

// Modifiers shorten to C-, S- and M- (for Alt). A buy or sell shows its quantity truncated, 1 when
// missing and 0 for NaN. close_half and close_position have their own short texts, other actions
// show their raw name, and the price offset is never shown.
TEST(RenderFormat, HotkeyLegendEntries) {
    struct Case {
        HotkeyBinding binding;
        std::string entry;
    };
    const Case cases[] = {
        {{"Ctrl+Shift+B", "limit_buy", 2.7, std::nullopt}, "C-S-B:buy×2"},
        {{"Shift+!", "limit_buy", std::nullopt, std::nullopt}, "S-!:buy×1"},
        {{"Alt+1", "limit_sell", 100.0, 0.05}, "M-1:sell×100"},
        {{"Shift+@", "close_half", 5.0, std::nullopt}, "S-@:½close"},
        {{"Ctrl+Space", "close_position", std::nullopt, std::nullopt}, "C-Space:close"},
        {{"x", "do_something", std::nullopt, std::nullopt}, "x:do_something"},
        {{"b", "limit_buy", NaN, std::nullopt}, "b:buy×0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hotkey_legend_entry(c.binding), c.entry);
}

// A filled order of `instrument`; `effect` goes on its first leg unless empty.
Order filled(std::string key, std::string time, std::string effect, std::string side, double qty,
             double price, std::string instrument = "AAPL", std::string status = "FILLED") {
    Order o;
    o.orderId = std::move(key);
    o.transactionTime = std::move(time);
    o.side = std::move(side);
    o.instrument = std::move(instrument);
    o.status = std::move(status);
    o.filledQuantity = qty;
    o.averagePrice = price;
    // An empty effect leaves legs unset, which is how the "no leg" cases are built.
    if (!effect.empty()) {
        OrderLeg leg;
        leg.positionEffect = std::move(effect);
        o.legs = std::vector<OrderLeg>{leg};
    }
    return o;
}

// The realized P&L of a session holding `orders`.
std::unordered_map<std::string, double> pnl_of(std::initializer_list<Order> orders) {
    // Keys come from session_order_key, which here is the order id, since filled() never sets a
    // chain id.
    SessionOrders session;
    for (const auto& o : orders) session[*session_order_key(o)] = SessionOrder{o, {}};
    const auto newest_first = sorted_order_refs(session);
    // realized_pnl returns one optional figure per order, parallel to newest_first. Only orders
    // with a figure land in the map, so openings and unmatched orders are absent.
    const auto figures = realized_pnl(newest_first);
    std::unordered_map<std::string, double> by_key;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        if (figures[i]) by_key[*session_order_key(*newest_first[i])] = *figures[i];
    }
    return by_key;
}

// The lots are 100 @ 10 and 100 @ 11, consumed oldest first.
TEST(RenderPnl, ClosingSellConsumesOpeningLotsFirstInFirstOut) {
    // Keys are chosen so the map's order differs from the time order.
    const auto pnl = pnl_of({
        filled("z-open1", "2024-05-06T10:00:00Z", "OPENING", "BUY", 100, 10),
        filled("a-open2", "2024-05-06T10:05:00Z", "OPENING", "BUY", 100, 11),
        filled("m-close1", "2024-05-06T11:00:00Z", "CLOSING", "SELL", 150, 12),
        filled("b-close2", "2024-05-06T12:00:00Z", "CLOSING", "SELL", 80, 13),
        filled("c-close3", "2024-05-06T13:00:00Z", "CLOSING", "SELL", 10, 14),
    });
    EXPECT_DOUBLE_EQ(pnl.at("m-close1"), 250.0);  // 100 x 2 + 50 x 1
    EXPECT_DOUBLE_EQ(pnl.at("b-close2"), 100.0);  // only the 50 left at 11
    // AAPL had lots but they are used up, so this closing gets 0 rather than no figure.
    EXPECT_DOUBLE_EQ(pnl.at("c-close3"), 0.0);    // nothing left to match
    EXPECT_FALSE(pnl.contains("z-open1"));
    EXPECT_FALSE(pnl.contains("a-open2"));
}

// Shorts carry negative quantities. Opening −10 @ 55 and closing at 50 gives (55 − 50) × 10 = 50;
// closing at 60 gives −50.
TEST(RenderPnl, ClosingBuyAgainstAShort) {
    for (const auto& [close_price, expected] : {std::pair{50.0, 50.0}, std::pair{60.0, -50.0}}) {
        const auto pnl = pnl_of({
            filled("open", "2024-05-06T10:00:00Z", "OPENING", "SELL", -10, 55),
            filled("close", "2024-05-06T11:00:00Z", "CLOSING", "BUY", -10, close_price),
        });
        EXPECT_DOUBLE_EQ(pnl.at("close"), expected);
    }
    // pnl_text always shows a sign, "+0.00" for zero, and is Green unless negative.
    EXPECT_EQ(pnl_text(50.0), (ColoredText{"+50.00", Color::Green}));
    EXPECT_EQ(pnl_text(0.0), (ColoredText{"+0.00", Color::Green}));
    EXPECT_EQ(pnl_text(-50.0), (ColoredText{"-50.00", Color::Red}));
}

TEST(RenderPnl, OnlyFinishedFilledLegsTakePart) {
    const std::string t0 = "2024-05-06T10:00:00Z", t1 = "2024-05-06T11:00:00Z";
    // Dropping the average price makes this one opening unfit while leaving its other fields
    // valid.
    auto no_avg = filled("open-noavg", t0, "OPENING", "BUY", 5, 1);
    no_avg.averagePrice.reset();
    // The AAPL openings fail one test each: working status, no average price, zero quantity, NaN
    // quantity, no leg, and an empty instrument. The empty instrument does not count as AAPL.
    const auto pnl = pnl_of({
        filled("open-working", t0, "OPENING", "BUY", 5, 1, "AAPL", "WORKING"),
        no_avg,
        filled("open-zero", t0, "OPENING", "BUY", 0, 1),
        filled("open-nan", t0, "OPENING", "BUY", NaN, 1),
        filled("open-noleg", t0, "", "BUY", 5, 1),
        filled("open-other", t0, "OPENING", "BUY", 5, 1, "MSFT"),
        filled("open-noinst", t0, "OPENING", "BUY", 5, 1, ""),
        filled("close-working", t1, "CLOSING", "SELL", 5, 2, "MSFT", "WORKING"),
        filled("close-aapl", t1, "CLOSING", "SELL", 5, 2),
        filled("close-unknown", t1, "CLOSING", "SELL", 5, 2, "TSLA"),
        filled("close-lower", t1, "closing", "SELL", 5, 2, "MSFT"),
    });
    // Every AAPL opening is unfit, so AAPL has no lots at all; MSFT has one, which only finished
    // closings with the exact position effect may use.
    EXPECT_FALSE(pnl.contains("close-aapl"));
    // No figure at all, unlike c-close3 in the FIFO test: AAPL has no lots, TSLA has none, a
    // working closing is skipped, and lowercase "closing" is not a closing effect.
    EXPECT_FALSE(pnl.contains("close-unknown"));
    EXPECT_FALSE(pnl.contains("close-working"));
    EXPECT_FALSE(pnl.contains("close-lower"));
    EXPECT_TRUE(pnl.empty());
}

// A 09:00 closing uses the 10:00 opening: 10 × (12 − 10) = 20.
TEST(RenderPnl, OpeningsLaterInTimeStillServeEarlierClosings) {
    // Lots are gathered from all openings before any closing is matched.
    const auto pnl = pnl_of({
        filled("close", "2024-05-06T09:00:00Z", "CLOSING", "SELL", 10, 12),
        filled("open", "2024-05-06T10:00:00Z", "OPENING", "BUY", 10, 10),
    });
    EXPECT_DOUBLE_EQ(pnl.at("close"), 20.0);
}

TEST(RenderPnl, OrdersWithEqualTimesKeepTheSessionOrder) {
    // Same time: the session's key order decides which lot is the older one.
    const std::string t0 = "2024-05-06T10:00:00Z";
    const auto pnl = pnl_of({
        filled("b-open", t0, "OPENING", "BUY", 10, 20),
        filled("a-open", t0, "OPENING", "BUY", 10, 10),
        filled("c-close", "2024-05-06T11:00:00Z", "CLOSING", "SELL", 10, 30),
    });
    // 10 × (30 − 10) = 200, so a-open at 10 counted as the older lot even though it is listed
    // after b-open.
    EXPECT_DOUBLE_EQ(pnl.at("c-close"), 200.0);
}

// The kept P&L is worked out again only for the instruments of the orders that changed; after
// any change it must be what working it out from all orders gives.
TEST(RenderPnl, KeptFiguresAgreeWithAFreshCalculationAfterEveryChange) {
    // Twelve orders k0 to k11: those with i % 3 == 2 (k2, k5, k8, k11) are closing sells, odd i
    // are MSFT, and k7 is the only working order.
    SessionOrders orders;
    auto time_of = [](int minute) { return fmt::format("2024-05-06T10:{:02}:00Z", minute); };
    auto put = [&](const Order& o) { orders[*session_order_key(o)] = SessionOrder{o, {}}; };
    // Two instruments, openings before and after closings, one working order.
    for (int i = 0; i < 12; ++i) {
        const bool closing = i % 3 == 2;
        put(filled(fmt::format("k{}", i), time_of(i), closing ? "CLOSING" : "OPENING",
                   closing ? "SELL" : "BUY", 10 + i, 100 + i, i % 2 ? "MSFT" : "AAPL",
                   i == 7 ? "WORKING" : "FILLED"));
    }
    // kept holds figures and order between calls. expect_fresh checks both against a calculation
    // over the current session.
    OrderList kept;
    auto expect_fresh = [&](const std::string& what) {
        const auto& figures = kept.realized_pnl(orders);
        EXPECT_EQ(figures, realized_pnl(sorted_order_refs(orders))) << what;
        EXPECT_EQ(kept.newest_first(orders), sorted_order_refs(orders)) << what;
    };
    expect_fresh("first");
    // A changed order arrives as a new record, as the decoder builds it.
    auto edit = [&](int i, const std::function<void(Order&)>& change) {
        auto& entry = orders.at(fmt::format("k{}", i));
        Order o = *entry.order;
        change(o);
        entry.order = o;
    };
    // The changes apply one after another on the same session, each building on the ones before
    // it.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a closing's fill price", [&] { edit(5, [](Order& o) { o.averagePrice = 90; }); }},
        {"an opening's quantity moves the later closings",
         [&] { edit(0, [](Order& o) { o.filledQuantity = 3; }); }},
        {"a working order fills", [&] { edit(7, [](Order& o) { o.status = "FILLED"; }); }},
        {"two orders of both instruments",
         [&] {
             edit(1, [](Order& o) { o.averagePrice = 50; });
             edit(2, [](Order& o) { o.averagePrice = 150; });
         }},
        {"an opening becomes a closing",
         [&] { edit(3, [](Order& o) { o.legs->front().positionEffect = "CLOSING"; }); }},
        {"an order moves to the other instrument",
         [&] { edit(4, [](Order& o) { o.instrument = "MSFT"; }); }},
        {"an order loses its instrument", [&] { edit(6, [](Order& o) { o.instrument.reset(); }); }},
        {"and gets one back", [&] { edit(6, [](Order& o) { o.instrument = "AAPL"; }); }},
        {"an order moves in time",
         [&] { edit(9, [&](Order& o) { o.transactionTime = time_of(0); }); }},
        {"a new order",
         [&] { put(filled("k20", time_of(30), "CLOSING", "SELL", 5, 120, "AAPL")); }},
        {"a replaced record",
         [&] {
             Order o = *orders.find("k8")->second.order;
             o.averagePrice = 77;
             // Replacing through the session's own replace(), rather than assigning the entry, is
             // checked as a separate path.
             orders.replace(orders.find("k8"), o);
         }},
        {"more changes than are remembered one by one",
         [&] {
             // Each of k0 to k11 is edited several times over the 100 rounds.
             for (int n = 0; n < 100; ++n) {
                 edit(n % 12, [n](Order& o) { o.averagePrice = 100 + n; });
             }
         }},
        {"other orders",
         [&] {
             // The whole session is swapped for four new orders n0 to n3 that share no key with
             // the earlier ones.
             orders.clear();
             for (int i = 0; i < 4; ++i) {
                 put(filled(fmt::format("n{}", i), time_of(i), i % 2 ? "CLOSING" : "OPENING", "BUY",
                            5, 10 + i));
             }
         }},
    };
    for (const auto& [what, change] : changes) {
        change();
        expect_fresh(what);
    }
}

// The last two arguments are the field's index and the focused index, so (1, 1) is focused. A
// focused field gets the ▌ cursor and kFocusedField style; other fields get kValue style and are
// padded with spaces.
TEST(RenderFormat, ConfigFieldShowsCursorWhenFocusedElsePadsTo42) {
    const auto focused = config_field_span("https://x", 1, 1);
    EXPECT_EQ(focused.content, "https://x▌");
    EXPECT_EQ(focused.style, styles::kFocusedField);
    const auto other = config_field_span("https://x", 1, 2);
    EXPECT_EQ(other.content, "https://x" + std::string(33, ' '));
    EXPECT_EQ(other.style, styles::kValue);
    const std::string long_text(50, 'a');
    // Text longer than 42 characters is kept whole, neither padded nor cut.
    EXPECT_EQ(config_field_span(long_text, 8, 0).content, long_text);
}

}  // namespace
}  // namespace kestrel::tui
