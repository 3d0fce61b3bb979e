/*
 * Draws the main trading screen from `App` on each pass. `render` splits the terminal into a
 * header, a metrics box, the active symbol's quote line, the positions and orders tables, and a
 * status line, then draws the current mode's popup over them. The header badge and the status-line
 * help both follow the connection state: link loss, connecting, connected or disconnected. The
 * quote line marks last known prices as stale, delayed or old so they do not pass for live ones.
 * `append_quote_spans` is also used by the order-entry popup.
 */
#include "render.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "format.hpp"
#include "render_popups.hpp"
#include "render_tables.hpp"
#include "term/widgets.hpp"

namespace kestrel::tui {

using term::Color;
using term::Constraint;
using term::Layout;
using term::Line;
using term::Paragraph;
using term::Rect;
using term::Span;

namespace {

// One help string per connection state. When a message comes first, `render_status_line` strips
// the leading space and adds two spaces of its own.
constexpr std::string_view kHelpConnected =
    " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  "
    "Esc:config  q:quit";
constexpr std::string_view kHelpConnecting = " connecting…  q:quit";
constexpr std::string_view kHelpDisconnected = " c:connect  Esc:config  q:quit";
constexpr std::string_view kHelpReconnecting = " reconnecting…  c:retry now  d:stop  q:quit";

std::string account_text(const App& app) {
    const auto& account = app.state.current_account;
    // With no current account, the text is empty once a handle exists, and otherwise it is the
    // connect hint.
    if (!account) return app.handle ? "" : "  press c to connect";
    // The account code falls back to the id. A missing `paper_money` counts as LIVE.
    std::string text = fmt::format("  {}  {}", account->account_code.value_or(account->id),
                                   account->paper_money.value_or(false) ? "PAPER" : "LIVE");
    // The switch hint shows only when there are at least two accounts to choose between.
    if (app.state.accounts.size() >= 2) {
        text += fmt::format("  ({} accounts — a:switch)", app.state.accounts.size());
    }
    return text;
}

void render_header(term::Frame& frame, Rect area, const App& app) {
    // With a handle, the label is the handle's own label. Otherwise it comes from the configured
    // broker type, and any type other than Ibkr reads dxTrade.
    const std::string label = app.handle                                          ? app.broker_label
                              : app.config.broker.broker_type == BrokerType::Ibkr ? "IBKR"
                                                                                  : "dxTrade";
    const auto black_on = [](Color c) { return term::fg(Color::Black).with_bg(c).with_bold(); };
    // Link loss outranks connecting, and connecting outranks a handle, so a session that still
    // holds a handle during link loss shows RECONNECTING.
    Span badge = app.link_loss    ? Span(" RECONNECTING ", black_on(Color::Yellow))
                 : app.connecting ? Span(" CONNECTING… ", black_on(Color::Yellow))
                 : app.handle     ? Span(" CONNECTED ", black_on(Color::Green))
                                  : Span(" DISCONNECTED ",
                                         term::fg(Color::White).with_bg(Color::Red).with_bold());
    frame.render_widget(Paragraph(Line({
                            Span(fmt::format(" {} ", label), black_on(Color::Cyan)),
                            Span(account_text(app), styles::kValue),
                            Span("  "),
                            std::move(badge),
                        })),
                        area);
}

Span colored_figure(std::optional<double> value) {
    auto colored = fmt_colored(value);
    return Span(std::move(colored.text), term::fg(colored.color).with_bold());
}

void render_metrics(term::Frame& frame, Rect area, const App& app) {
    const auto block = term::Block::bordered().border_style(styles::kUnfocusedBorder);
    frame.render_widget(block, area);
    // Two one-line rows sit inside the border, which is why `render` gives this box a height of 4.
    const auto rows =
        Layout::vertical({Constraint::length(1), Constraint::length(1)}).split(block.inner(area));
    const AccountMetrics none;
    // Before any metrics arrive, a default-constructed `AccountMetrics` is drawn, so the layout
    // stays the same and only the figures differ.
    const AccountMetrics& m = app.state.metrics ? *app.state.metrics : none;
    frame.render_widget(Paragraph(Line({
                            Span("  Equity ", styles::kLabel),
                            Span(fmt(m.equity), styles::kStrong),
                            Span("     BP ", styles::kLabel),
                            Span(fmt(m.stockBuyingPower), styles::kStrong),
                            Span("     Open P&L ", styles::kLabel),
                            colored_figure(m.openPl),
                        })),
                        rows[0]);
    frame.render_widget(Paragraph(Line({
                            Span("  Day RPL ", styles::kLabel),
                            colored_figure(m.dayClosedPl),
                            Span("     Margin ", styles::kLabel),
                            Span(fmt(m.initialMargin), styles::kStrong),
                        })),
                        rows[1]);
}

void render_quote_line(term::Frame& frame, Rect area, const App& app) {
    if (!app.active_symbol) {
        frame.render_widget(
            Paragraph(
                Line("  navigate to a position or order — that symbol becomes active for hotkeys",
                     styles::kDim)),
            area);
        return;
    }
    const std::string& symbol = *app.active_symbol;
    std::vector<Span> spans{Span("  "), Span(symbol, styles::kStrong), Span("  ")};
    const auto quote = app.state.quotes.find(symbol);
    const auto feed = app.state.market_data.find(symbol);
    const bool has_feed = feed != app.state.market_data.end();
    // With no quote, the feed's unavailable reason is shown if it has one, and otherwise a plain
    // "no quote".
    if (quote == app.state.quotes.end()) {
        if (has_feed && feed->second.unavailable) {
            spans.emplace_back(fmt::format("no data: {}", *feed->second.unavailable), styles::kDim);
        } else {
            spans.emplace_back("no quote", styles::kDim);
        }
        spans.emplace_back("  ");
    } else {
        // Marks where the quote's own spans start, so the dimming loops below restyle only those
        // spans and leave the symbol alone.
        const std::size_t first = spans.size();
        append_quote_spans(spans, quote->second, styles::kDim);
        if (app.link_loss) {
            // The last known prices stay readable but must not pass for live ones.
            for (std::size_t i = first; i < spans.size(); ++i) spans[i].style = styles::kDim;
            const auto seen = app.quote_seen.find(symbol);
            // The age counts from the last time this symbol's quote was seen. If it was never
            // seen, it counts from the start of the link loss; for example, a loss 30s ago gives
            // "stale 30s".
            const auto since = seen != app.quote_seen.end() ? seen->second : app.link_loss->since;
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - since);
            spans.emplace_back(fmt::format("stale {}s", age.count()), styles::kDim);
            spans.emplace_back("  ");
        } else if (app.state.stale_quotes.contains(symbol) ||
                   (has_feed && feed->second.unavailable)) {
            // A broken feed or a line TWS refused: the prices shown are the last ones it sent.
            for (std::size_t i = first; i < spans.size(); ++i) spans[i].style = styles::kDim;
            spans.emplace_back(has_feed && feed->second.unavailable
                                   ? fmt::format("stale  no data: {}", *feed->second.unavailable)
                                   : std::string("stale"),
                               styles::kDim);
            spans.emplace_back("  ");
        } else if (has_feed && feed->second.delayed) {
            spans.emplace_back("delayed", term::fg(Color::Yellow));
            spans.emplace_back("  ");
        }
        // A live channel can still carry a stalled quote: its age shows before a key uses it.
        if (auto age = quote_age(app, symbol); !app.link_loss && age && *age > kQuoteAgeShown) {
            spans.emplace_back(fmt::format("{}s old", age->count()), styles::kDim);
            spans.emplace_back("  ");
        }
    }
    // The hotkey legend follows a bar separator, with its entries two spaces apart.
    if (!app.config.hotkeys.empty()) {
        spans.emplace_back("│  ", styles::kDim);
        for (std::size_t i = 0; i < app.config.hotkeys.size(); ++i) {
            if (i > 0) spans.emplace_back("  ", styles::kDim);
            spans.emplace_back(hotkey_legend_entry(app.config.hotkeys[i]), term::fg(Color::Cyan));
        }
    }
    frame.render_widget(Paragraph(Line(std::move(spans))), area);
}

void render_status_line(term::Frame& frame, Rect area, const App& app) {
    // The precedence here differs from the header badge: a handle outranks connecting.
    const std::string_view help = app.link_loss    ? kHelpReconnecting
                                  : app.handle     ? kHelpConnected
                                  : app.connecting ? kHelpConnecting
                                                   : kHelpDisconnected;
    std::vector<Span> spans;
    // A journal that cannot write stays in view whatever else the status says.
    if (auto journal = app.journal_health->problem()) {
        spans.emplace_back(fmt::format(" {} ", status_line_text(*journal)),
                           term::fg(Color::White).with_bg(Color::Red).with_bold());
        spans.emplace_back(" ");
    }
    // The full help, with its own leading space, is shown only when there is neither a status
    // message nor a journal problem.
    if (app.status.empty() && spans.empty()) {
        spans.emplace_back(std::string(help), styles::kLabel);
    } else {
        // `std::min` guards against npos if a help string were all spaces. For example, "
        // c:connect  Esc:config  q:quit" becomes "c:connect…", which is then prefixed with two
        // spaces after the message.
        const auto trimmed = help.substr(std::min(help.find_first_not_of(' '), help.size()));
        if (!app.status.empty()) {
            spans.emplace_back(fmt::format(" {} ", status_line_text(app.status)),
                               term::fg(Color::White).with_bg(Color::DarkGray));
        }
        spans.emplace_back(fmt::format("  {}", trimmed), styles::kLabel);
    }
    frame.render_widget(Paragraph(Line(std::move(spans))), area);
    // The version is drawn as a second, right-aligned paragraph over the same row, after the
    // left-hand spans.
    Line version(fmt::format("v{} ", kVersionText), styles::kDim);
    frame.render_widget(Paragraph(std::move(version.right_aligned())), area);
}

}  // namespace

// Absent parts are skipped entirely. Each present part ends in two spaces, so the appended spans
// always end with padding and never with a number.
void append_quote_spans(std::vector<Span>& spans, const PriceQuote& quote,
                        term::Style label_style) {
    const auto part = [&](const char* label, std::optional<double> value, term::Style style) {
        if (!value) return;
        spans.emplace_back(label, label_style);
        spans.emplace_back(fmt::format("{:.2f}", *value), style);
        spans.emplace_back("  ");
    };
    part("Bid ", quote.bid, term::fg(Color::Green).with_bold());
    part("Ask ", quote.ask, term::fg(Color::Red).with_bold());
    part("Last ", quote.last, styles::kValue);
}

void render(term::Frame& frame, App& app) {
    // The heights are: header 1, metrics 4 (border plus two lines), quote 1, tables at least 6,
    // and status 1. The tables split 40/60 between positions and orders.
    const auto rows =
        Layout::vertical({Constraint::length(1), Constraint::length(4), Constraint::length(1),
                          Constraint::min(6), Constraint::length(1)})
            .split(frame.area());
    render_header(frame, rows[0], app);
    render_metrics(frame, rows[1], app);
    render_quote_line(frame, rows[2], app);
    const auto tables =
        Layout::vertical({Constraint::percentage(40), Constraint::percentage(60)}).split(rows[3]);
    render_positions_table(frame, tables[0], app);
    render_orders_table(frame, tables[1], app);
    render_status_line(frame, rows[4], app);

    // Popups are drawn last so that they cover the tables and the lines beneath them. Normal mode
    // draws none.
    switch (app.mode) {
        case Mode::Normal:
            break;
        case Mode::OrderForm:
            render_order_entry(frame, app);
            break;
        case Mode::AccountSwitch:
            render_account_switcher(frame, app);
            break;
        case Mode::ConfigForm:
            render_config_editor(frame, app);
            break;
    }
}

}  // namespace kestrel::tui
