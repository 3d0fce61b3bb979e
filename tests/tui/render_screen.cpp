/*
 * Checks the main screen: the header bar, the metrics box, the quote line for the active symbol,
 * the positions and orders tables, and the bottom status line. Each test builds an App, either
 * bare or through ConnectedApp, fills its state, renders it into a Screen, and checks cell text,
 * position and Look. Rendering also writes back to the App: the positions table's scroll offset is
 * adjusted while drawing, so the scrolling test renders again after each selection change.
 * add_session_order and filled_order build the orders that the orders table and its realized P&L
 * column are computed from.
 */
#include <gtest/gtest.h>

#include "app_fixtures.hpp"
#include "format.hpp"
#include "render_fixture.hpp"
#include "test_broker.hpp"

namespace kestrel::testing {
namespace {

using namespace render_test;

using term::Color;
using tui::App;
using tui::Focus;

// Bold Green and bold Red on the default background, used for prices, quantities and sides.
constexpr Look kGreenBold{Color::Green, Color::Reset, true};
constexpr Look kRedBold{Color::Red, Color::Reset, true};

void add_session_order(App& app, Order order) {
    // The key is dereferenced unchecked, so every order passed in here must yield one.
    const auto key = tui::session_order_key(order);
    // Entries are keyed, so adding an order with the same key replaces the earlier one.
    app.session_orders[*key] = tui::SessionOrder{std::move(order), {}};
}

// A fully filled LIMIT order on AAPL at one average price, with a single leg carrying the opening
// or closing effect that the P&L column uses to match lots.
Order filled_order(std::string id, std::string time, std::string effect, std::string side,
                   double qty, double price) {
    Order o = make_order(std::move(id), std::nullopt, "AAPL", "FILLED", std::move(time));
    o.side = std::move(side);
    o.type = "LIMIT";
    o.quantity = qty;
    o.filledQuantity = qty;
    o.averagePrice = price;
    OrderLeg leg;
    leg.positionEffect = std::move(effect);
    o.legs = std::vector<OrderLeg>{leg};
    return o;
}

TEST(RenderScreen, StartScreenWhileDisconnected) {
    App app{Config{}};
    const Screen s(app, 120, 30);

    // Disconnected, the header starts at column 0 with the label of the configured broker.
    EXPECT_EQ(s.find(" dxTrade ")->x, 0);
    EXPECT_TRUE(s.shows(" dxTrade ", {Color::Black, Color::Cyan, true}));
    EXPECT_TRUE(s.shows("  press c to connect", kValue));
    EXPECT_TRUE(s.shows(" DISCONNECTED ", {Color::White, Color::Red, true}));

    EXPECT_TRUE(
        s.shows("  navigate to a position or order — that symbol becomes active for hotkeys", kDim));
    // The positions table has the focus by default, so only its title carries the Tab:switch hint.
    EXPECT_TRUE(s.contains(" Positions (0) — Tab:switch "));
    EXPECT_TRUE(s.contains(" Orders (0) "));
    EXPECT_FALSE(s.contains(" Orders (0) — Tab:switch "));

    const std::uint16_t last = s.height() - 1;
    EXPECT_EQ(s.find(" c:connect  Esc:config  q:quit")->y, last);
    EXPECT_TRUE(s.shows(" c:connect  Esc:config  q:quit", kLabel, last));
    // The version text is right-aligned on the last row; its trailing space is part of the match.
    const std::string version = "v0.9.114 (ec5463a5) ";
    const auto v = s.find(version, last);
    ASSERT_TRUE(v);
    // The text ends exactly at the screen's right edge.
    EXPECT_EQ(v->x + version.size(), s.width());
    EXPECT_TRUE(s.shows(version, kDim, last));
}

TEST(RenderScreen, HeaderNamesTheConfiguredBrokerAndTheConnectionState) {
    Config ibkr;
    ibkr.broker.broker_type = BrokerType::Ibkr;
    App disconnected{ibkr};
    // Disconnected, the header shows the broker type from the config.
    EXPECT_TRUE(Screen(disconnected).shows(" IBKR ", {Color::Black, Color::Cyan, true}));

    App connecting{Config{}};
    connecting.connecting = true;
    const Screen c(connecting);
    EXPECT_TRUE(c.shows(" CONNECTING… ", {Color::Black, Color::Yellow, true}));
    // While connecting, the key help on the last row shrinks to the connecting note and quit.
    EXPECT_TRUE(c.shows(" connecting…  q:quit", kLabel, c.height() - 1));

    AppState state;
    state.accounts = {make_account("A1"), make_account("A2")};
    state.current_account = state.accounts[0];
    // The account code is shown in place of the id.
    state.current_account->account_code = "DEMO-1";
    ConnectedApp connected(Config{}, state);
    // Once connected, broker_label replaces the configured broker's name in the header.
    connected.app.broker_label = "dxtrade-sim";
    connected.app.status = "Refreshed";
    const Screen s(connected.app);
    EXPECT_TRUE(s.shows(" dxtrade-sim ", {Color::Black, Color::Cyan, true}));
    // The account count and the switch hint appear because there are two accounts.
    EXPECT_TRUE(s.shows("  DEMO-1  PAPER  (2 accounts — a:switch)", kValue));
    EXPECT_TRUE(s.shows(" CONNECTED ", {Color::Black, Color::Green, true}));
    const std::uint16_t last = s.height() - 1;
    // The status message is drawn at column 0 of the last row, before the key help.
    EXPECT_EQ(s.find(" Refreshed ", last)->x, 0);
    EXPECT_TRUE(s.shows(" Refreshed ", {Color::White, Color::DarkGray}, last));
    EXPECT_TRUE(s.shows("  ↑↓/jk:select  Tab:focus  b:buy", kLabel, last));

    // One live account without a code: its id, LIVE, no account count.
    AppState live;
    live.accounts = {make_account("L9")};
    live.accounts[0].paper_money = false;
    live.current_account = live.accounts[0];
    ConnectedApp one(Config{}, live);
    const Screen l(one.app);
    EXPECT_TRUE(l.contains("  L9  LIVE  "));
    EXPECT_FALSE(l.contains("accounts — a:switch"));
}

TEST(RenderScreen, ALostConnectionShowsReconnectingAndTheQuoteAsStale) {
    ConnectedApp c;
    c.app.active_symbol = "AAPL";
    c.app.state.quotes["AAPL"] = make_quote("AAPL", 10.4, 10.5, std::nullopt);
    // The link was lost 12 seconds ago, so the quote's age is at least 12 seconds.
    c.app.link_loss.emplace("reset", std::chrono::steady_clock::now() - std::chrono::seconds(12));
    const Screen s(c.app);
    EXPECT_TRUE(s.shows(" RECONNECTING ", {Color::Black, Color::Yellow, true}));
    // The quote line is on row 5.
    const std::uint16_t row = 5;
    EXPECT_TRUE(s.shows("10.40", kDim, row));
    EXPECT_TRUE(s.shows("10.50", kDim, row));
    // Never seen since the loss: its age counts from the loss.
    const auto stale = s.find("stale 1", row);
    ASSERT_TRUE(stale) << s.row(row);
    EXPECT_TRUE(s.shows("stale", kDim, row));
    EXPECT_TRUE(s.shows(" reconnecting…  c:retry now  d:stop  q:quit", kLabel, s.height() - 1));
}

TEST(RenderScreen, AStalledQuoteShowsItsAge) {
    ConnectedApp c;
    c.app.active_symbol = "AAPL";
    c.app.state.quotes["AAPL"] = make_quote("AAPL", 10.4, 10.5, std::nullopt);
    const std::uint16_t row = 5;
    // Last seen 12 seconds ago, the quote is shown with its age after the ask.
    c.app.quote_seen["AAPL"] = std::chrono::steady_clock::now() - std::chrono::seconds(12);
    const Screen stalled(c.app);
    ASSERT_TRUE(stalled.find("Ask 10.50  12s old", row)) << stalled.row(row);
    EXPECT_TRUE(stalled.shows("12s old", kDim, row));
    // A quote seen just now shows no age at all.
    c.app.quote_seen["AAPL"] = std::chrono::steady_clock::now();
    EXPECT_FALSE(Screen(c.app).contains("old"));
}

TEST(RenderScreen, StatusLineIsOneShortLineAndAJournalFailureStaysInView) {
    App app{Config{}};
    // A platform's error page: many lines and megabytes.
    app.status = "Buy error: HTTP 500 from u: <html>\n<body>\r\n" + std::string(1 << 20, 'x');
    const Screen s(app);
    const std::uint16_t last = s.height() - 1;
    // The "\n" becomes one space and "\r\n" becomes two, so each line-break byte turns into one
    // space.
    EXPECT_TRUE(s.shows(" Buy error: HTTP 500 from u: <html> <body>  xxx",
                        {Color::White, Color::DarkGray}, last));
    // The text is cut at 240 bytes and then gets an ellipsis.
    EXPECT_EQ(tui::status_line_text(app.status).size(), 240u + std::string("…").size());
    EXPECT_TRUE(tui::status_line_text(app.status).ends_with("x…"));
    // The two-byte UTF-8 sequence is kept, while the escape control byte turns into a space.
    EXPECT_EQ(tui::status_line_text("caf\xc3\xa9 \x1b[2J"), "caf\xc3\xa9  [2J");

    app.status = "Refreshed";
    const auto slot = app.journal_health->open_slot();
    // A failure reported with 2 rows waiting shows a Red journal error on the last row.
    app.journal_health->report(slot, 2, 0, "Failed to write order: database is locked");
    const Screen j(app);
    EXPECT_TRUE(
        j.shows(" Journal error: Failed to write order: database is locked (2 rows waiting) ",
                {Color::White, Color::Red, true}, last));
    // The status message stays visible next to the journal error.
    EXPECT_TRUE(j.contains(" Refreshed "));
    // Reporting zero rows and an empty message clears the journal error.
    app.journal_health->report(slot, 0, 0, "");
    EXPECT_FALSE(Screen(app).contains("Journal error"));
}

TEST(RenderScreen, MetricsShowDashesWithoutFiguresAndColourTheProfits) {
    App app{Config{}};
    const Screen empty(app);
    const auto equity = empty.find("  Equity --");
    ASSERT_TRUE(equity);
    // 9 is the length of "  Equity ": the two dashes after it are in kStrong.
    EXPECT_TRUE(empty.has_look({std::uint16_t(equity->x + 9), equity->y}, 2, kStrong, "equity"));
    EXPECT_TRUE(empty.shows("     BP ", kLabel));
    EXPECT_TRUE(empty.has_look({std::uint16_t(empty.find("     BP --")->x + 8), equity->y}, 2,
                               kStrong, "bp"));
    const auto open = empty.find("     Open P&L --");
    // A missing Open P&L is drawn DarkGray instead of the profit colours.
    EXPECT_TRUE(empty.has_look({std::uint16_t(open->x + 14), open->y}, 2,
                               {Color::DarkGray, Color::Reset, true}, "open"));
    const auto rpl = empty.find("  Day RPL --");
    ASSERT_TRUE(rpl);
    // Day RPL opens the box's second row, right below Equity.
    EXPECT_EQ(rpl->y, equity->y + 1);
    EXPECT_TRUE(empty.has_look({std::uint16_t(rpl->x + 10), rpl->y}, 2,
                               {Color::DarkGray, Color::Reset, true}, "rpl"));
    const auto margin = empty.find("     Margin --");
    EXPECT_TRUE(empty.has_look({std::uint16_t(margin->x + 12), margin->y}, 2, kStrong, "margin"));
    // The box around the figures is Gray.
    EXPECT_EQ(empty.at(0, 1).symbol, "┌");
    EXPECT_EQ(empty.at(0, 1).fg, Color::Gray);

    AccountMetrics m;
    m.equity = 10500.256;
    m.openPl = -12.5;
    m.dayClosedPl = 0;
    m.stockBuyingPower = 42000;
    m.initialMargin = 1234.5;
    app.state.metrics = m;
    const Screen s(app);
    // Figures are shown with two decimals: 10500.256 becomes 10500.26.
    EXPECT_TRUE(s.shows("10500.26", kStrong));
    EXPECT_TRUE(s.shows("42000.00", kStrong));
    // A negative Open P&L is bold Red.
    EXPECT_TRUE(s.shows("-12.50", kRedBold));
    EXPECT_TRUE(s.contains("  Day RPL 0.00     Margin 1234.50"));
    // A zero Day RPL is bold Green, like a profit.
    EXPECT_TRUE(s.shows("0.00", kGreenBold, rpl->y));
}

TEST(RenderScreen, QuoteLineShowsOnlyThePresentPricesAndTheHotkeyLegend) {
    Config config;
    // Key names are abbreviated in the legend (Ctrl to C, Shift to S, Alt to M). As the check
    // below expects, these entries show as buy×2, sell×1 and ½close.
    config.hotkeys = {{"Ctrl+Shift+B", "limit_buy", 2.7, std::nullopt},
                      {"Alt+1", "limit_sell", std::nullopt, 0.05},
                      {"Shift+@", "close_half", std::nullopt, std::nullopt}};
    App app{config};
    app.active_symbol = "AAPL";
    app.state.quotes["AAPL"] = make_quote("AAPL", std::nullopt, std::nullopt, 7);
    const Screen last_only(app);
    const std::uint16_t row = 5;
    // rfind(text, 0) == 0 is a prefix test on the rendered row.
    EXPECT_EQ(
        last_only.row(row).rfind("  AAPL  Last 7.00  │  C-S-B:buy×2  M-1:sell×1  S-@:½close", 0),
        0u)
        << last_only.row(row);
    EXPECT_TRUE(last_only.shows("AAPL", kStrong, row));
    EXPECT_TRUE(last_only.shows("Last ", kDim, row));
    EXPECT_TRUE(last_only.shows("7.00", kValue, row));
    EXPECT_TRUE(last_only.shows("│  ", kDim, row));
    EXPECT_TRUE(last_only.shows("C-S-B:buy×2", {Color::Cyan}, row));
    EXPECT_FALSE(last_only.contains("Bid "));
    EXPECT_FALSE(last_only.contains("Ask "));

    app.state.quotes["AAPL"] = make_quote("AAPL", 10.4, 10.5, std::nullopt);
    const Screen bid_ask(app);
    // With bid and ask present the line shows both; the Last price only appears when they are
    // absent.
    EXPECT_EQ(bid_ask.row(row).rfind("  AAPL  Bid 10.40  Ask 10.50  │", 0), 0u);
    EXPECT_TRUE(bid_ask.shows("10.40", kGreenBold, row));
    EXPECT_TRUE(bid_ask.shows("10.50", kRedBold, row));

    // The quote table is looked up by the exact symbol; no hotkeys, no legend.
    app.active_symbol = "aapl";
    app.config.hotkeys.clear();
    const Screen none(app);
    // Nothing follows "no quote": every character after it on the row is a space.
    EXPECT_EQ(none.row(row).find_last_not_of(' '), std::string("  aapl  no quote").size() - 1);
    EXPECT_TRUE(none.shows("no quote", kDim, row));
}

TEST(RenderScreen, QuoteLineMarksDelayedDataAndSaysWhyThereIsNone) {
    App app{Config{}};
    app.config.hotkeys.clear();
    app.active_symbol = "MSFT";
    app.state.quotes["MSFT"] = make_quote("MSFT", 10.4, 10.5, std::nullopt);
    // A status flagged delayed adds a Yellow "delayed" after the prices.
    app.state.market_data["MSFT"] = MarketDataStatusEvent{"MSFT", true, std::nullopt};
    const std::uint16_t row = 5;
    const Screen delayed(app);
    EXPECT_EQ(delayed.row(row).rfind("  MSFT  Bid 10.40  Ask 10.50  delayed", 0), 0u)
        << delayed.row(row);
    EXPECT_TRUE(delayed.shows("delayed", {Color::Yellow}, row));

    app.state.quotes.clear();
    app.state.market_data["MSFT"] =
        MarketDataStatusEvent{"MSFT", false, "354: Requested market data is not subscribed."};
    const Screen none(app);
    EXPECT_EQ(
        none.row(row).rfind("  MSFT  no data: 354: Requested market data is not subscribed.", 0),
        0u)
        << none.row(row);

    // A broken feed dims the last prices until the next tick; a refused line says why.
    app.state.quotes["MSFT"] = make_quote("MSFT", 10.4, 10.5, std::nullopt);
    app.state.market_data.clear();
    // A stale feed marks every quote stale and dims its prices.
    app.state.apply(QuotesStaleEvent{true});
    const Screen farm(app);
    EXPECT_EQ(farm.row(row).rfind("  MSFT  Bid 10.40  Ask 10.50  stale", 0), 0u) << farm.row(row);
    EXPECT_TRUE(farm.shows("10.40", kDim, row));
    // A new tick for the symbol clears the stale mark. Its missing ask keeps the previous 10.50,
    // as the next check shows.
    app.state.apply(PriceUpdateEvent{make_quote("MSFT", 10.41, std::nullopt, std::nullopt)});
    EXPECT_FALSE(Screen(app).contains("stale"));

    // A refused status brings the stale mark back and appends its reason.
    app.state.market_data["MSFT"] = MarketDataStatusEvent{"MSFT", false, "competing live session"};
    const Screen refused(app);
    EXPECT_EQ(refused.row(row).rfind(
                  "  MSFT  Bid 10.41  Ask 10.50  stale  no data: competing live session", 0),
              0u)
        << refused.row(row);
    EXPECT_TRUE(refused.shows("10.50", kDim, row));
}

TEST(RenderScreen, PositionsTableCells) {
    AppState state;
    // With no symbol, the position key's text is shown in its place in bold White.
    Position keyed = make_position(std::nullopt, 3);
    keyed.positionKey = PositionKey{std::nullopt, "PK-7"};
    Position flat = make_position("FLAT", 0);
    flat.cost = 12.345;
    // Rows keep this order; the first has neither a symbol nor a key and shows "?".
    state.positions = {make_position(std::nullopt, -5), keyed, flat, make_position("MSFT", 10)};
    ConnectedApp c(Config{}, state);
    c.app.active_symbol = "MSFT";
    const Screen s(c.app);

    const auto header = s.find("Symbol");
    ASSERT_TRUE(header);
    EXPECT_TRUE(s.shows("Symbol", {Color::Yellow, Color::Reset, true}));
    EXPECT_TRUE(s.shows("Cost Basis", {Color::Yellow, Color::Reset, true}));
    const std::uint16_t first = header->y + 1;
    EXPECT_EQ(s.at(header->x, first).symbol, "?");
    // Quantities have one decimal: short positions in bold Red, long ones in bold Green.
    EXPECT_TRUE(s.shows("-5.0", kRedBold, first));
    EXPECT_TRUE(s.shows("x:close", kLabel, first));
    EXPECT_EQ(s.find("x:close", first)->y, first);
    EXPECT_TRUE(s.shows("PK-7", {Color::White, Color::Reset, true}, first + 1));
    EXPECT_TRUE(s.shows("3.0", kGreenBold, first + 1));
    // A flat position offers no close.
    EXPECT_EQ(s.row(first + 2).find("x:close"), std::string::npos);
    // The cost 12.345 rounds to 12.35; the "--" is a cell that this flat position has no value
    // for.
    EXPECT_TRUE(s.shows("12.35", kValue, first + 2));
    EXPECT_TRUE(s.shows("--", kValue, first + 2));
    // The active symbol is drawn in bold Cyan.
    EXPECT_TRUE(s.shows("MSFT", {Color::Cyan, Color::Reset, true}, first + 3));

    // Without the focus there is nothing to close from here.
    c.app.focus = Focus::OrdersTable;
    const Screen unfocused(c.app);
    for (std::uint16_t y = first; y < first + 4; ++y) EXPECT_FALSE(unfocused.find("x:close", y));
    EXPECT_TRUE(unfocused.contains(" Positions (4) "));
    EXPECT_FALSE(unfocused.contains(" Positions (4) — Tab:switch "));
    // The table's border is Cyan when focused and Gray when not.
    EXPECT_EQ(unfocused.at(0, header->y - 1).fg, Color::Gray);
    EXPECT_EQ(s.at(0, header->y - 1).fg, Color::Cyan);
}

TEST(RenderScreen, OrdersTableCellsNewestFirst) {
    ConnectedApp c;
    c.app.focus = Focus::OrdersTable;
    // A full timestamp is cut to the time of day, without the fraction of a second.
    Order working = make_order("1", std::nullopt, "AAPL", "WORKING", "2024-05-06T14:03:22.123Z");
    working.side = "BUY";
    working.type = "LIMIT";
    // The quantity is shown without its sign: -100 appears as 100.0.
    working.quantity = -100;
    working.limitPrice = 10.5;
    // No status, and a bare time as the only timestamp.
    Order sell = make_order("2", std::nullopt, "MSFT", std::nullopt, "14:03");
    sell.side = "SELL";
    Order cancelled = make_order("3", "C3", "TSLA", "CANCELLED", std::nullopt);
    // With no time set, the issue time is used both for sorting and for display.
    cancelled.issueTime = "2024-05-06T09:00:00Z";
    add_session_order(c.app, working);
    add_session_order(c.app, sell);
    add_session_order(c.app, cancelled);
    const Screen s(c.app);

    EXPECT_TRUE(s.contains(" Orders (3) — Tab:switch "));
    const auto header = s.find("Status");
    ASSERT_TRUE(header) << "orders header";
    EXPECT_TRUE(s.shows("P&L", {Color::Yellow, Color::Reset, true}, header->y));
    const std::uint16_t y = header->y + 1;
    EXPECT_TRUE(s.shows("AAPL", kValue, y));
    EXPECT_TRUE(s.shows("BUY", kGreenBold, y));
    EXPECT_TRUE(s.shows("100.0", kValue, y));
    EXPECT_TRUE(s.shows("10.50", kValue, y));
    EXPECT_TRUE(s.shows("--", kValue, y));
    EXPECT_TRUE(s.shows("WORKING", {Color::Cyan}, y));
    EXPECT_TRUE(s.shows("14:03:22", kValue, y));
    EXPECT_FALSE(s.contains("14:03:22."));
    EXPECT_TRUE(s.shows("x:cancel", kLabel, y));

    // A finished order: the whole row Gray, its P&L cell empty, nothing to cancel.
    const std::string finished = s.row(y + 1);
    EXPECT_NE(finished.find("TSLA"), std::string::npos);
    EXPECT_NE(finished.find("09:00:00"), std::string::npos);
    EXPECT_EQ(finished.find("x:cancel"), std::string::npos);
    // Every inner column of the finished row is Gray, from column 1 to width - 2.
    for (std::uint16_t x = 1; x + 1 < s.width(); ++x) {
        ASSERT_EQ(s.at(x, y + 1).fg, Color::Gray) << "column " << x;
    }

    // Byte order puts "14:03" below every full date. Absent texts show "?", the status in Cyan.
    EXPECT_TRUE(s.shows("MSFT", kValue, y + 2));
    EXPECT_TRUE(s.shows("SELL", kRedBold, y + 2));
    // The first "?" is the missing order type; the Cyan "?" after it is the missing status.
    const auto type = s.find("?", y + 2);
    ASSERT_TRUE(type);
    EXPECT_TRUE(s.shows("?", kValue, y + 2));
    EXPECT_TRUE(s.shows("?", {Color::Cyan}, y + 2, type->x + 1));
    EXPECT_TRUE(s.shows("14:03", kValue, y + 2));

    c.app.focus = Focus::PositionsTable;
    // The cancel hint needs the orders table to have the focus.
    EXPECT_FALSE(Screen(c.app).find("x:cancel", y));
}

TEST(RenderScreen, OrdersTableShowsRealizedProfitAndLoss) {
    App app{Config{}};
    add_session_order(app, filled_order("o1", "2024-05-06T10:00:00Z", "OPENING", "BUY", 100, 10));
    add_session_order(app, filled_order("o2", "2024-05-06T10:01:00Z", "OPENING", "BUY", 100, 11));
    // This sale closes 150 first in, first out: 100 bought at 10 give +200 and 50 bought at 11
    // give +50, so +250 in total.
    add_session_order(app, filled_order("c1", "2024-05-06T11:00:00Z", "CLOSING", "SELL", 150, 12));
    add_session_order(app, filled_order("o3", "2024-05-06T12:00:00Z", "OPENING", "SELL", 10, 55));
    Order short_close = filled_order("c2", "2024-05-06T13:00:00Z", "CLOSING", "BUY", 10, 60);
    short_close.instrument = "AAPL";
    add_session_order(app, short_close);
    const Screen s(app);

    // Newest first: c2 closes against the oldest lot left (50 at 11): (11 - 60) x 10.
    const auto header = s.find("Status");
    ASSERT_TRUE(header);
    // c2 is the newest order, so it is on the first row under the header.
    EXPECT_TRUE(s.shows("-490.00", {Color::Red}, header->y + 1));
    // c1 is on the third row, after c2 and o3.
    EXPECT_TRUE(s.shows("+250.00", {Color::Green}, header->y + 3));

    App shorts{Config{}};
    Order open_short = filled_order("s1", "2024-05-06T10:00:00Z", "OPENING", "SELL", 10, 55);
    open_short.instrument = "XYZ";
    Order win = filled_order("w1", "2024-05-06T11:00:00Z", "CLOSING", "BUY", 10, 50);
    win.instrument = "XYZ";
    add_session_order(shorts, open_short);
    add_session_order(shorts, win);
    // A short opened at 55 and closed at 50 makes (55 - 50) x 10 = +50.
    EXPECT_TRUE(Screen(shorts).shows("+50.00", {Color::Green}));
    win.averagePrice = 60;
    // The same order is added again with a worse price; the test expects only the new price to
    // count, giving (55 - 60) x 10 = -50.
    add_session_order(shorts, win);
    EXPECT_TRUE(Screen(shorts).shows("-50.00", {Color::Red}));
}

TEST(RenderScreen, SelectionScrollsIntoViewAndIsHighlighted) {
    AppState state;
    for (int i = 0; i < 100; ++i)
        state.positions.push_back(make_position(fmt::format("S{:03}", i), 1));
    ConnectedApp c(Config{}, state);
    // Selecting row 80 of 100 on a 30-row screen forces the table to scroll.
    c.app.positions_table.selected = 80;
    const Screen s(c.app, 100, 30);
    const auto pos = s.find("S080");
    ASSERT_TRUE(pos);
    // The highlight starts at column 1, inside the border, and is checked across half the screen's
    // width.
    EXPECT_TRUE(s.has_look({1, pos->y}, s.width() / 2, kRowHighlight, "selected row"));
    EXPECT_FALSE(s.contains("S000"));
    EXPECT_FALSE(s.contains("S081"));  // the selection sits on the last visible row
    // Rendering writes the scroll offset back into the App's table state.
    EXPECT_GT(c.app.positions_table.offset, 0u);
    const std::size_t offset = c.app.positions_table.offset;
    // The first visible row is the one at the offset.
    EXPECT_TRUE(s.contains(fmt::format("S{:03}", offset)));

    // Moving up inside the window keeps the offset; above it, the window follows.
    c.app.positions_table.selected = offset + 1;
    Screen again(c.app, 100, 30);
    EXPECT_EQ(c.app.positions_table.offset, offset);
    c.app.positions_table.selected = 3;
    Screen top(c.app, 100, 30);
    // A selection above the window moves the offset onto it: the offset becomes exactly 3.
    EXPECT_EQ(c.app.positions_table.offset, 3u);
    EXPECT_TRUE(top.has_look({1, top.find("S003")->y}, 10, kRowHighlight, "row 3"));

    // A selection past the end (not yet clamped by the loop) shows the last row.
    c.app.positions_table.selected = 500;
    Screen past(c.app, 100, 30);
    EXPECT_TRUE(past.has_look({1, past.find("S099")->y}, 10, kRowHighlight, "last row"));
}

// Every mode is drawn at sizes down to 1x1; the only check is that rendering finishes and keeps
// the width asked for.
TEST(RenderScreen, TinyTerminalsDoNotBreakDrawing) {
    ConnectedApp c;
    add_session_order(c.app, make_order("1", std::nullopt));
    c.app.state.positions = {make_position("AAPL", 1)};
    c.app.positions_table.selected = 0;
    for (const auto mode : {tui::Mode::Normal, tui::Mode::OrderForm, tui::Mode::AccountSwitch,
                            tui::Mode::ConfigForm}) {
        c.app.mode = mode;
        for (const auto& [w, h] : {std::pair{1, 1}, {3, 2}, {10, 5}, {40, 14}}) {
            const Screen s(c.app, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
            EXPECT_EQ(s.width(), w);
        }
    }
}

}  // namespace
}  // namespace kestrel::testing
