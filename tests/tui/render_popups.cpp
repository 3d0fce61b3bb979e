/*
 * Checks where the order entry, account switcher and configuration popups are drawn, how their
 * size follows the screen, and how their fields, toggles and hint rows are styled. Each test sets
 * the App's mode and form state, renders it into a Screen of a chosen width and height, then finds
 * the popup by its bordered title. Rows and columns are then checked relative to that top-left
 * corner. popup_corner and popup_width read this geometry back from the drawn border glyphs, so
 * the checks hold wherever the popup ends up centred.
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
using tui::Mode;

// The popup's top-left corner: the "┌" just before its title.
CellPos popup_corner(const Screen& s, std::string_view title) {
    // The title is drawn right after the "┌" glyph, so the corner sits one column to its left.
    const auto t = s.find(title);
    // EXPECT rather than ASSERT: a missing title is reported, but the caller still gets a value
    // back and keeps going.
    EXPECT_TRUE(t) << title;
    if (!t) return {};
    // For example, a title found at column 18 on row 11 gives the corner (17, 11).
    return {static_cast<std::uint16_t>(t->x - 1), t->y};
}

// Columns from a popup's left corner to its right one, both included.
std::uint16_t popup_width(const Screen& s, CellPos corner) {
    // Scans the corner's own row rightwards for the top-right glyph, stopping at the screen edge.
    for (std::uint16_t x = corner.x + 1; x < s.width(); ++x) {
        // Both corners are counted: a corner at column 2 and a "┐" at column 57 give 57 - 2 + 1 =
        // 56.
        if (s.at(x, corner.y).symbol == "┐") return static_cast<std::uint16_t>(x - corner.x + 1);
    }
    // 0 means no right corner was found on that row.
    return 0;
}

TEST(RenderPopups, OrderEntryWidthFollowsTheScreen) {
    ConnectedApp c;
    c.app.mode = Mode::OrderForm;
    // Pairs of screen width and expected popup width: 60 gives 56, while 90 and 120 both give 86,
    // so the width stops growing. A 3-column screen gets no popup at all, marked by 0.
    for (const auto& [screen_width, expected] : {std::pair{60, 56}, {120, 86}, {90, 86}, {3, 0}}) {
        const Screen s(c.app, static_cast<std::uint16_t>(screen_width), 30);
        if (expected == 0) {
            EXPECT_FALSE(s.contains("Order Entry"));
            continue;
        }
        const CellPos corner = popup_corner(s, " Order Entry ");
        // The popup is centred horizontally: on a 60-column screen, (60 - 56) / 2 = 2.
        EXPECT_EQ(corner.x, (screen_width - expected) / 2);
        // The popup is 8 rows tall, so on 30 rows its top border is on row 11.
        EXPECT_EQ(corner.y, (30 - 8) / 2);
        EXPECT_EQ(s.at(corner.x, corner.y).symbol, "┌");
        EXPECT_EQ(s.at(corner.x, corner.y).fg, Color::Cyan);
        EXPECT_EQ(popup_width(s, corner), expected) << screen_width;
        // The bottom border is seven rows below the top one, which closes the 8-row box.
        EXPECT_EQ(s.at(corner.x, corner.y + 7).symbol, "└");
    }
}

TEST(RenderPopups, OrderEntryFieldsTogglesAndHelp) {
    ConnectedApp c;
    c.app.mode = Mode::OrderForm;
    auto& form = c.app.order_entry;
    // A default form: no symbol typed, so row 1 shows a hint instead of a quote.
    const Screen empty(c.app);
    // All later rows are offsets from the top border's row.
    const auto top = popup_corner(empty, " Order Entry ").y;
    EXPECT_TRUE(empty.shows("  type a symbol, then Tab to Qty", kLabel, top + 1));
    // The empty symbol field has the focus: just the cursor.
    EXPECT_TRUE(empty.shows("  Symbol ", kLabel, top + 3));
    // The focused text field is drawn in kFocusedField; with no text it is only the cursor glyph.
    EXPECT_TRUE(empty.shows("▌", kFocusedField, top + 3));
    EXPECT_TRUE(empty.shows("   Qty ", kLabel, top + 3));
    // Each selected toggle has its own background colour (Green for BUY, Yellow for LIMIT, Blue
    // for DAY), while the unselected option is plain Gray.
    EXPECT_TRUE(empty.shows(" BUY ", {Color::Black, Color::Green, true}, top + 4));
    EXPECT_TRUE(empty.shows(" SELL ", {Color::Gray}, top + 4));
    EXPECT_TRUE(empty.shows(" LIMIT ", {Color::Black, Color::Yellow, true}, top + 4));
    EXPECT_TRUE(empty.shows(" MARKET ", {Color::Gray}, top + 4));
    EXPECT_TRUE(empty.shows(" DAY ", {Color::Black, Color::Blue, true}, top + 4));
    EXPECT_TRUE(empty.shows(" GTC ", {Color::Gray}, top + 4));
    // SEND is drawn in kSelectedToggle even though it is not a choice between options.
    EXPECT_TRUE(empty.shows(" SEND ", kSelectedToggle, top + 4));
    EXPECT_TRUE(
        empty.shows("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", kLabel, top + 5));

    form.symbol = "AAPL";
    form.quantity = "100";
    form.price = "10.50";
    form.side = tui::Side::Sell;
    form.order_type = tui::OrderType::Market;
    form.time_in_force = tui::TimeInForce::Gtc;
    // Index 4 is the order type toggle; the later check on LIMIT shows it drawn in White as the
    // focused toggle.
    form.focused_field = 4;
    form.message = "Sent: order 42";
    // A quote under the typed symbol fills row 1 with the symbol, the bid in Green and the ask in
    // Red.
    c.app.state.quotes["AAPL"] = make_quote("AAPL", 10.4, 10.5, std::nullopt);
    const Screen s(c.app);
    EXPECT_TRUE(s.shows("AAPL", {Color::Cyan, Color::Reset, true}, top + 1));
    EXPECT_TRUE(s.shows("Bid ", kLabel, top + 1));
    EXPECT_TRUE(s.shows("10.40", {Color::Green, Color::Reset, true}, top + 1));
    EXPECT_TRUE(s.shows("Ask ", kLabel, top + 1));
    EXPECT_TRUE(s.shows("10.50", {Color::Red, Color::Reset, true}, top + 1));
    // Unfocused fields keep their padding: 12, 8 and 10 columns.
    EXPECT_TRUE(s.contains("  Symbol AAPL" + std::string(8, ' ') + "   Qty 100" +
                           std::string(5, ' ') + "   Price 10.50" + std::string(5, ' ')));
    // Unfocused, the 4-character symbol is padded to 12 columns in kValue.
    EXPECT_TRUE(s.shows("AAPL        ", kValue, top + 3));
    // Choosing Sell turns the side toggle's background Red, not the Green used for BUY.
    EXPECT_TRUE(s.shows(" SELL ", {Color::Black, Color::Red, true}, top + 4));
    EXPECT_TRUE(s.shows(" BUY ", {Color::Gray}, top + 4));
    EXPECT_TRUE(s.shows(" MARKET ", {Color::Black, Color::Yellow, true}, top + 4));
    EXPECT_TRUE(s.shows(" LIMIT ", {Color::White}, top + 4));  // the focused toggle
    // GTC, when selected, takes the same Yellow background as LIMIT did, not DAY's Blue.
    EXPECT_TRUE(s.shows(" GTC ", {Color::Black, Color::Yellow, true}, top + 4));
    EXPECT_TRUE(s.shows(" DAY ", {Color::Gray}, top + 4));
    // A form message replaces the key help on row 5 and is drawn in kStrong.
    EXPECT_TRUE(s.shows("  Sent: order 42", kStrong, top + 5));

    // The focused text field: its text, then the cursor, without the padding.
    form.focused_field = 2;
    // Index 2 is the price field; once focused it loses its padding, and the cursor follows its
    // text directly.
    const Screen price(c.app);
    EXPECT_TRUE(price.shows("10.50▌", kFocusedField, top + 3));
    // With the focus gone from the order type toggle, the unselected LIMIT falls back to Gray.
    EXPECT_TRUE(price.shows(" LIMIT ", {Color::Gray}, top + 4));

    // A symbol is still typed but the quote table is empty, so row 1 reports that no quote has
    // arrived.
    c.app.state.quotes.clear();
    EXPECT_TRUE(Screen(c.app).shows("  no quote yet", kLabel, top + 1));
}

// Builds an account from make_account, then sets its optional code and whether it is paper money.
Account account(std::string id, std::optional<std::string> code, bool paper) {
    Account a = make_account(std::move(id));
    a.account_code = std::move(code);
    a.paper_money = paper;
    return a;
}

TEST(RenderPopups, AccountSwitcherListsWhatFitsWithoutScrolling) {
    AppState state;
    // Twelve accounts: only A1 has a code and only A2 is live (paper is false for i == 2).
    for (int i = 0; i < 12; ++i) {
        state.accounts.push_back(
            account(fmt::format("A{}", i),
                    i == 1 ? std::optional<std::string>("CODE1") : std::nullopt, i != 2));
    }
    // A1 is the current account, so its line carries the "●" mark and kStrong.
    state.current_account = state.accounts[1];
    ConnectedApp c(Config{}, state);
    c.app.mode = Mode::AccountSwitch;
    // The highlight is on A2, which is neither the current account nor the first one.
    c.app.account_index = 2;
    // On a 12-row screen the popup is clamped to the full height.
    const Screen s(c.app, 80, 12);

    // Twelve accounts want 16 rows; the popup gets the screen's 12, so 9 account lines fit.
    const CellPos corner = popup_corner(s, " Switch Account ");
    // Clamped to the full height, the popup starts on row 0.
    EXPECT_EQ(corner.y, 0);
    EXPECT_EQ(popup_width(s, corner), 50);
    // Each line reads id · code · PAPER or LIVE; with no code, the id is shown a second time.
    EXPECT_TRUE(s.shows("  A0 · A0 · PAPER", kValue, corner.y + 1));
    EXPECT_TRUE(s.shows("● A1 · CODE1 · PAPER", kStrong, corner.y + 2));
    // The highlighted line is coloured across the popup's inside.
    EXPECT_TRUE(s.shows("  A2 · A2 · LIVE", kSelectedToggle, corner.y + 3));
    // The highlight covers 48 columns, the popup's 50 minus its two border columns.
    EXPECT_TRUE(s.has_look(
        {static_cast<std::uint16_t>(corner.x + 1), static_cast<std::uint16_t>(corner.y + 3)}, 48,
        kSelectedToggle, "highlighted line"));
    // A0 to A8 are drawn, which is 9 lines, and A9 onwards is cut off.
    EXPECT_TRUE(s.contains("  A8 · A8 · PAPER"));
    EXPECT_FALSE(s.contains("A9 ·"));
    // The help sits on row 10, directly above the bottom border on row 11.
    EXPECT_TRUE(s.shows(" ↑↓:select  Enter:switch  Esc:cancel", kLabel, corner.y + 10));

    // The highlight may rest on a line that is not drawn; the list does not move.
    c.app.account_index = 11;
    const Screen hidden(c.app, 80, 12);
    EXPECT_TRUE(hidden.shows("  A0 · A0 · PAPER", kValue, corner.y + 1));
    EXPECT_FALSE(hidden.contains("A11"));
    // Checks every inner row for the highlight's Cyan background at the first inner column; none
    // should have it, because the highlighted A11 is not drawn.
    for (std::uint16_t y = 1; y < 11; ++y) {
        EXPECT_NE(hidden.at(corner.x + 1, y).bg, Color::Cyan) << y;
    }

    // Few accounts: the popup is as tall as the list plus four.
    c.app.state.accounts.resize(2);
    c.app.account_index = 0;
    const Screen small(c.app, 80, 30);
    const CellPos top = popup_corner(small, " Switch Account ");
    EXPECT_EQ(top.y, (30 - 6) / 2);
    EXPECT_EQ(small.at(top.x, top.y + 5).symbol, "└");
}

// Whether `n` cells from (x, y) show nothing.
bool blank(const Screen& s, int x, int y, int n) {
    // A cell counts as blank only if its symbol is exactly one space; the style is not checked.
    for (int i = 0; i < n; ++i) {
        if (s.at(static_cast<std::uint16_t>(x + i), static_cast<std::uint16_t>(y)).symbol != " ")
            return false;
    }
    return true;
}

// Fills every text field of the editor for the default broker type, so that each row has something
// to show.
tui::ConfigEditor dxtrade_editor() {
    tui::ConfigEditor ed;
    ed.url = "https://demo.example";
    ed.username = "trader";
    ed.password = "s3cr3t!";
    ed.account = "ACC-1";
    ed.debug_log = "/tmp/k.log";
    return ed;
}

TEST(RenderPopups, ConfigEditorForDxTrade) {
    tui::App app{Config{}};
    app.mode = Mode::ConfigForm;
    app.config_editor = dxtrade_editor();
    const Screen s(app, 120, 30);
    const CellPos corner = popup_corner(s, " Configuration ");
    // The popup is 66 columns wide and 16 rows tall, which centres it at row (30 - 16) / 2 = 7.
    EXPECT_EQ(popup_width(s, corner), 66);
    EXPECT_EQ(corner.y, (30 - 16) / 2);
    // line(n) is the n-th row inside the border: line(0) is the row just below the top border.
    const auto line = [&](int n) { return static_cast<std::uint16_t>(corner.y + 1 + n); };

    EXPECT_TRUE(s.shows("  Broker    ", kLabel, line(1)));
    EXPECT_TRUE(s.shows(" dxTrade ", kSelectedToggle, line(1)));
    EXPECT_TRUE(s.shows(" | ", kDim, line(1)));
    // While the broker field has the focus, its unselected option is drawn in White rather than
    // kDim.
    EXPECT_TRUE(s.shows(" IBKR ", {Color::White}, line(1)));  // the broker field has the focus
    EXPECT_TRUE(s.shows("   ←→/Space:toggle", kLabel, line(1)));

    // Unfocused text fields are padded to 42 columns in the value style.
    const auto url = s.find("  URL       https://demo.example", line(3));
    ASSERT_TRUE(url);
    // The value starts 12 columns into the row: two spaces of indent plus a label padded to 10
    // columns.
    const CellPos value{static_cast<std::uint16_t>(url->x + 12), url->y};
    EXPECT_TRUE(s.has_look(value, 42, kValue, "padded url"));
    // The style ends exactly after the 42 padded columns.
    EXPECT_EQ(s.at(value.x + 42, value.y).fg, Color::Reset);
    EXPECT_TRUE(s.contains("  Username  trader"));
    // The password is masked with one "*" per character: 7 characters give 7 stars.
    EXPECT_TRUE(s.shows("*******", kValue, line(5)));
    // The clear text must appear nowhere on the screen, not only on the password row.
    EXPECT_FALSE(s.contains("s3cr3t"));
    // Which store keeps the login, and for how long.
    EXPECT_TRUE(s.shows("  Keyring   ", kLabel, line(6)));
    EXPECT_TRUE(s.shows(" kernel ", kSelectedToggle, line(6)));
    EXPECT_TRUE(s.shows(" Secret Service ", kDim, line(6)));
    // A dimmed line under the store toggle explains how long the selected store keeps the login.
    EXPECT_TRUE(s.shows("kernel keyring: kept until reboot or 3 days unused", kDim, line(7)));
    const auto account = s.find("  Account   ACC-1", line(9));
    ASSERT_TRUE(account);
    // The "optional" note starts right after the account field's 42 columns.
    EXPECT_TRUE(s.shows("  optional", kDim, line(9), account->x + 12 + 42));
    EXPECT_TRUE(s.shows("  Allow live", kLabel, line(10)));
    EXPECT_TRUE(s.shows(" No  ", kSelectedToggle, line(10)));
    EXPECT_TRUE(s.shows(" Yes ", kDim, line(10)));
    // The hint after the padded path does not quite fit the popup and is cut.
    EXPECT_TRUE(s.shows("  empty =", kDim, line(11)));
    EXPECT_TRUE(s.shows("  Tab:next field   Enter:save   Esc:cancel", kLabel, line(13)));
    // Rows 0, 2, 8 and 12 are spacers; 64 is the popup's 66 columns minus its two borders.
    for (int empty : {0, 2, 8, 12}) EXPECT_TRUE(blank(s, corner.x + 1, line(empty), 64)) << empty;

    // The focused field shows its text and the cursor; the masked password too.
    app.config_editor.focused_field = 3;
    // The message takes the key help's place on line(13).
    app.config_editor.message = "URL is required";
    const Screen focused(app, 120, 30);
    EXPECT_TRUE(focused.shows("*******▌", kFocusedField, line(5)));
    // Now that the focus is on the password field, the unselected broker option is back to kDim.
    EXPECT_TRUE(focused.shows(" IBKR ", kDim, line(1)));
    EXPECT_TRUE(focused.shows("  URL is required", kStrong, line(13)));

    // Index 7 is the allow-live toggle; once it is focused, its unselected "No" is drawn in White.
    app.config_editor.focused_field = 7;
    app.config_editor.allow_live = true;
    const Screen live(app, 120, 30);
    EXPECT_TRUE(live.shows(" Yes ", kSelectedToggle, line(10)));
    EXPECT_TRUE(live.shows(" No  ", {Color::White}, line(10)));

    // Index 9 is the keyring toggle; selecting the second store also changes the hint line below
    // it.
    app.config_editor.focused_field = 9;
    app.config_editor.secret_store = SecretStore::SecretService;
    const Screen secret_service(app, 120, 30);
    EXPECT_TRUE(secret_service.shows(" Secret Service ", kSelectedToggle, line(6)));
    EXPECT_TRUE(secret_service.shows(" kernel ", {Color::White}, line(6)));
    EXPECT_TRUE(secret_service.shows("Secret Service: kept across reboots", kDim, line(7)));
}

TEST(RenderPopups, ConfigEditorForIbkrShowsTheGatewayFields) {
    tui::App app{Config{}};
    app.mode = Mode::ConfigForm;
    app.config_editor = dxtrade_editor();
    // Switching the broker type swaps the URL, password and keyring rows for gateway and client id
    // rows, while the other values are kept.
    app.config_editor.broker = BrokerType::Ibkr;
    app.config_editor.gateway = "127.0.0.1:4002";
    app.config_editor.client_id = "2001";
    // Index 5 is the client id field here, as its cursor on row 5 shows.
    app.config_editor.focused_field = 5;
    // A screen exactly as big as the popup puts it at (0, 0), so absolute rows equal line(n) + 1.
    const Screen s(app, 66, 16);
    const CellPos corner = popup_corner(s, " Configuration ");
    EXPECT_EQ(corner.x, 0);
    EXPECT_EQ(corner.y, 0);
    // Row 2 is line(1), the broker row.
    EXPECT_TRUE(s.shows(" IBKR ", kSelectedToggle, 2));
    EXPECT_TRUE(s.shows(" dxTrade ", kDim, 2));
    EXPECT_TRUE(s.contains("  Gateway   127.0.0.1:4002"));
    EXPECT_TRUE(s.shows("2001▌", kFocusedField, 5));
    EXPECT_FALSE(s.contains("URL"));
    EXPECT_FALSE(s.contains("Password"));
    EXPECT_FALSE(s.contains("Keyring"));
    // No masked password anywhere, even though the editor still holds one.
    EXPECT_FALSE(s.contains("*"));
    // Row 6 is left empty where the password line would have been.
    EXPECT_TRUE(blank(s, 1, 6, 64));  // no password line
    EXPECT_TRUE(s.contains("  Account   ACC-1"));
}

}  // namespace
}  // namespace kestrel::testing
