/*
 * Draws the three modal popups over the main screen: order entry, account switcher and
 * configuration editor. Each clears a rectangle chosen by `popup_rect`, draws a bordered frame
 * through `popup_frame`, and lays its lines out inside the border. Fields and toggles are
 * highlighted by comparing the form's `focused_field` with fixed indices: 0–5 for order entry, and
 * 0–9 for the configuration, with only one broker's subset shown at a time. The order entry's
 * quote line reuses `append_quote_spans` from render.cpp.
 */
#include "render_popups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format.hpp"
#include "render.hpp"
#include "term/widgets.hpp"

namespace kestrel::tui {

using term::Color;
using term::Constraint;
using term::Layout;
using term::Line;
using term::Paragraph;
using term::Rect;
using term::Span;
using term::Style;

namespace {

// Clears the popup's area and draws its frame; returns the area inside the borders.
Rect popup_frame(term::Frame& frame, Rect area, const char* title) {
    // Clearing first keeps the table cells underneath from showing through the popup's blank
    // spaces.
    frame.render_widget(term::Clear{}, area);
    const auto block =
        term::Block::bordered().title(Line(title)).border_style(styles::kFocusedBorder);
    frame.render_widget(block, area);
    return block.inner(area);
}

Style black_on(Color c) { return term::fg(Color::Black).with_bg(c).with_bold(); }

// One value of a two-way toggle: its own colours when chosen, else brighter while the toggle
// has the focus.
Span toggle_value(const char* text, bool chosen, Style chosen_style, bool toggle_focused,
                  Color idle) {
    // The chosen value always wears its own style. The other value turns white while its toggle
    // has the focus and stays in `idle` otherwise.
    if (chosen) return Span(text, chosen_style);
    return Span(text, term::fg(toggle_focused ? Color::White : idle));
}

// An order-entry text field padded to `width`; with the focus, a cursor follows its text.
Span order_field(const std::string& value, std::size_t width, bool focused) {
    // Left-aligns the value in `width` columns without cutting longer text. For example, "AAPL" at
    // width 12 becomes AAPL followed by 8 spaces.
    std::string padded = fmt::format("{:<{}}", value, width);
    if (!focused) return Span(std::move(padded), styles::kValue);
    // With the focus, trailing padding is dropped so the cursor sits right after the text. For an
    // empty value, npos + 1 wraps to 0, everything is erased, and only the cursor remains.
    padded.erase(padded.find_last_not_of(' ') + 1);
    return Span(padded + "▌", styles::kFocusedField);
}

Line order_entry_quote_line(const App& app) {
    const OrderEntry& form = app.order_entry;
    // With no symbol typed there is nothing to quote, so only the hint is shown.
    if (form.symbol.empty()) return Line("  type a symbol, then Tab to Qty", styles::kLabel);
    std::vector<Span> spans{Span("  "), Span(form.symbol, term::fg(Color::Cyan).with_bold()),
                            Span("  ")};
    const auto quote = app.state.quotes.find(form.symbol);
    if (quote == app.state.quotes.end()) {
        spans.emplace_back("  no quote yet", styles::kLabel);
    } else {
        append_quote_spans(spans, quote->second, styles::kLabel);
    }
    return Line(std::move(spans));
}

Line order_entry_toggles(const OrderEntry& form) {
    // Each toggle has two values: anything other than Buy shows as SELL, anything but Limit as
    // MARKET, and anything but Day as GTC.
    const bool buy = form.side == Side::Buy;
    const bool limit = form.order_type == OrderType::Limit;
    const bool day = form.time_in_force == TimeInForce::Day;
    const int f = form.focused_field;
    // Fields 3, 4 and 5 are the Side, Type and TIF toggles. SEND is always drawn in the same
    // style, whatever the focus.
    return Line({
        Span("  Side ", styles::kLabel),
        toggle_value(" BUY ", buy, black_on(Color::Green), f == 3, Color::Gray),
        Span("|", styles::kLabel),
        toggle_value(" SELL ", !buy, black_on(Color::Red), f == 3, Color::Gray),
        Span("    Type ", styles::kLabel),
        toggle_value(" LIMIT ", limit, black_on(Color::Yellow), f == 4, Color::Gray),
        Span("|", styles::kLabel),
        toggle_value(" MARKET ", !limit, black_on(Color::Yellow), f == 4, Color::Gray),
        Span("    TIF ", styles::kLabel),
        toggle_value(" DAY ", day, black_on(Color::Blue), f == 5, Color::Gray),
        Span("|", styles::kLabel),
        toggle_value(" GTC ", !day, black_on(Color::Yellow), f == 5, Color::Gray),
        Span("    ", styles::kLabel),
        Span(" SEND ", black_on(Color::Cyan)),
    });
}

}  // namespace

void render_order_entry(term::Frame& frame, const App& app) {
    const Rect screen = frame.area();
    // The popup is the screen width less 4, kept between 0 and 86. For example, 80 columns gives
    // 76 and 200 gives 86.
    const auto width = static_cast<std::uint16_t>(std::min(std::max(screen.width - 4, 0), 86));
    // A height of 8 is two border rows plus the six one-line rows below.
    const Rect inner = popup_frame(frame, popup_rect(width, 8, screen), " Order Entry ");
    const auto rows =
        Layout::vertical(std::vector<Constraint>(6, Constraint::length(1))).split(inner);
    const OrderEntry& form = app.order_entry;
    frame.render_widget(Paragraph(order_entry_quote_line(app)), rows[0]);
    frame.render_widget(Paragraph(Line({
                            Span("  Symbol ", styles::kLabel),
                            order_field(form.symbol, 12, form.focused_field == 0),
                            Span("   Qty ", styles::kLabel),
                            order_field(form.quantity, 8, form.focused_field == 1),
                            Span("   Price ", styles::kLabel),
                            order_field(form.price, 10, form.focused_field == 2),
                        })),
                        rows[2]);
    frame.render_widget(Paragraph(order_entry_toggles(form)), rows[3]);
    // A form message replaces the key help on the same row.
    frame.render_widget(
        Paragraph(
            form.message.empty()
                ? Line("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", styles::kLabel)
                : Line(fmt::format("  {}", form.message), styles::kStrong)),
        rows[4]);
}

void render_account_switcher(term::Frame& frame, const App& app) {
    const Rect screen = frame.area();
    const auto& accounts = app.state.accounts;
    // The height is the number of accounts plus 4, capped at the screen height. For example, 3
    // accounts give 7: two borders plus five inner rows, which hold the list and the help line.
    const auto height =
        static_cast<std::uint16_t>(std::min<std::size_t>(screen.height, accounts.size() + 4));
    const Rect inner =
        popup_frame(frame, popup_rect(std::min<std::uint16_t>(screen.width, 50), height, screen),
                    " Switch Account ");
    // With no inner rows there is nothing to draw, and this check also keeps `inner.height - 1u`
    // below from wrapping.
    if (inner.height == 0) return;

    const auto& current = app.state.current_account;
    // The last inner row is kept for the key help, and accounts beyond `fit` are not listed. For
    // example, an inner height of 4 lists at most 3.
    const std::size_t fit = inner.height - 1u;
    std::vector<Line> lines;
    for (std::size_t i = 0; i < accounts.size() && i < fit; ++i) {
        const Account& a = accounts[i];
        // The current account is matched by id and marked with a bullet.
        const bool is_current = current && current->id == a.id;
        Line line(fmt::format("{}{} · {} · {}", is_current ? "● " : "  ", a.id,
                              a.account_code.value_or(a.id),
                              a.paper_money.value_or(false) ? "PAPER" : "LIVE"));
        // The selection style outranks the current-account style when both apply to one row.
        line.style = i == app.account_index ? styles::kSelectedToggle
                     : is_current           ? styles::kStrong
                                            : styles::kValue;
        lines.push_back(std::move(line));
    }
    frame.render_widget(Paragraph(std::move(lines)),
                        Rect{inner.x, inner.y, inner.width, static_cast<std::uint16_t>(fit)});
    frame.render_widget(
        Paragraph(Line(" ↑↓:select  Enter:switch  Esc:cancel", styles::kLabel)),
        Rect{inner.x, static_cast<std::uint16_t>(inner.bottom() - 1), inner.width, 1});
}

void render_config_editor(term::Frame& frame, const App& app) {
    const Rect screen = frame.area();
    const Rect inner =
        popup_frame(frame, popup_rect(std::min<std::uint16_t>(screen.width, 66), 16, screen),
                    " Configuration ");
    const ConfigEditor& ed = app.config_editor;
    const int f = ed.focused_field;
    const bool ibkr = ed.broker == BrokerType::Ibkr;
    // Builds a label followed by the value span that `config_field_span` styles according to
    // whether `index` equals the focused field.
    const auto field_line = [&](const char* label, const std::string& value, int index) {
        return Line({Span(label, styles::kLabel), config_field_span(value, index, f)});
    };

    std::vector<Line> lines;
    // Counting the lines below gives 12 for IBKR and 14 otherwise, which matches the 14 inner rows
    // of this 16-row popup.
    lines.reserve(14);
    lines.emplace_back();
    lines.push_back(Line({
        Span("  Broker    ", styles::kLabel),
        toggle_value(" dxTrade ", !ibkr, styles::kSelectedToggle, f == 0, Color::DarkGray),
        Span(" | ", styles::kDim),
        toggle_value(" IBKR ", ibkr, styles::kSelectedToggle, f == 0, Color::DarkGray),
        Span("   ←→/Space:toggle", styles::kLabel),
    }));
    lines.emplace_back();
    // IBKR shows only the gateway and client id (fields 4 and 5) plus a blank line. Otherwise the
    // URL, username and password (1–3) and the keyring toggle (9) are shown.
    if (ibkr) {
        lines.push_back(field_line("  Gateway   ", ed.gateway, 4));
        lines.push_back(field_line("  Client ID ", ed.client_id, 5));
        lines.emplace_back();
    } else {
        lines.push_back(field_line("  URL       ", ed.url, 1));
        lines.push_back(field_line("  Username  ", ed.username, 2));
        // The password is masked with one asterisk per byte of the stored string.
        lines.push_back(field_line("  Password  ", std::string(ed.password.size(), '*'), 3));
        const bool kernel = ed.secret_store == SecretStore::Kernel;
        lines.push_back(Line({
            Span("  Keyring   ", styles::kLabel),
            toggle_value(" kernel ", kernel, styles::kSelectedToggle, f == 9, Color::DarkGray),
            Span(" | ", styles::kDim),
            toggle_value(" Secret Service ", !kernel, styles::kSelectedToggle, f == 9,
                         Color::DarkGray),
        }));
        // The note on the chosen store's lifetime is indented to sit under the toggle values.
        lines.push_back(Line(fmt::format("            {}", secret_store_lifetime(ed.secret_store)),
                             styles::kDim));
    }
    lines.emplace_back();
    // The account (6), allow-live toggle (7) and debug log (8) are shown for both brokers.
    Line account = field_line("  Account   ", ed.account, 6);
    account.spans.emplace_back("  optional", styles::kDim);
    lines.push_back(std::move(account));
    lines.push_back(Line({
        Span("  Allow live", styles::kLabel),
        toggle_value(" No  ", !ed.allow_live, styles::kSelectedToggle, f == 7, Color::DarkGray),
        Span(" | ", styles::kDim),
        toggle_value(" Yes ", ed.allow_live, styles::kSelectedToggle, f == 7, Color::DarkGray),
    }));
    Line debug_log = field_line("  Debug log ", ed.debug_log, 8);
    debug_log.spans.emplace_back("  empty = off", styles::kDim);
    lines.push_back(std::move(debug_log));
    lines.emplace_back();
    // A save or validation message replaces the key help on the last line.
    lines.push_back(ed.message.empty()
                        ? Line("  Tab:next field   Enter:save   Esc:cancel", styles::kLabel)
                        : Line(fmt::format("  {}", ed.message), styles::kStrong));
    frame.render_widget(Paragraph(std::move(lines)), inner);
}

}  // namespace kestrel::tui
