/*
 * Draws the positions and orders tables, each behind a snapshot kept in `app.screen_cache`. When a
 * table's inputs equal those of the last pass, the saved cells are copied back into the buffer,
 * the saved scroll offset is restored, and no rows are built. Otherwise the table is drawn as a
 * stateful widget, which may move its scroll offset to follow the selection, and the inputs, cells
 * and resulting offset are stored. Positions compare by value. Orders compare by the
 * `SessionOrders` address and its `revision()`, so a change to the orders shows only once the
 * revision moves.
 */
#include "render_tables.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "format.hpp"
#include "term/widgets.hpp"

namespace kestrel::tui {

using term::Color;
using term::Constraint;
using term::Line;
using term::Rect;
using term::Row;

namespace {

// The title carries the row count. With the focus, it adds the Tab hint and the table gets the
// focused border.
term::Block table_block(std::string_view name, std::size_t count, bool focused) {
    return term::Block::bordered()
        .title(Line(focused ? fmt::format(" {} ({}) — Tab:switch ", name, count)
                            : fmt::format(" {} ({}) ", name, count)))
        .border_style(focused ? styles::kFocusedBorder : styles::kUnfocusedBorder);
}

Row header_row(std::initializer_list<const char*> names) {
    std::vector<Line> cells;
    for (const char* name : names) cells.emplace_back(name);
    return Row(std::move(cells)).style(styles::kHeaderCell);
}

// Column widths are percentages of the table width. For example, the positions columns
// 28+15+20+22+15 fill 100.
std::vector<Constraint> percentages(std::initializer_list<std::uint16_t> widths) {
    std::vector<Constraint> out;
    for (auto w : widths) out.push_back(Constraint::percentage(w));
    return out;
}

// `dimmed`: the last known positions, not confirmed by a live session.
Row position_row(const Position& p, const App& app, bool dimmed) {
    // The symbol comes from `symbol`, then from the position key's code, then falls back to "?".
    const std::string symbol = p.symbol ? *p.symbol
                               : p.positionKey && p.positionKey->positionCode
                                   ? *p.positionKey->positionCode
                                   : "?";
    const bool active = app.active_symbol && *app.active_symbol == symbol;
    // A missing quantity counts as 0, which is drawn green and gets no close hint.
    const double qty = p.quantity.value_or(0.0);
    const bool focused = app.focus == Focus::PositionsTable;
    // When dimmed, every cell's own style is replaced by `kDim`, including the active-symbol
    // highlight.
    const auto look = [dimmed](term::Style style) { return dimmed ? styles::kDim : style; };
    std::vector<Line> cells;
    cells.reserve(5);
    cells.emplace_back(symbol, look(term::fg(active ? Color::Cyan : Color::White).with_bold()));
    TextBuffer figure;
    cells.emplace_back(std::string(quantity_text(figure, qty)),
                       look(term::fg(qty >= 0 ? Color::Green : Color::Red).with_bold()));
    cells.emplace_back(fmt(p.cost), look(styles::kValue));
    cells.emplace_back(fmt(p.costBasis), look(styles::kValue));
    // The close hint appears only when the table has the focus and the position is not flat.
    cells.emplace_back(focused && qty != 0 ? "x:close" : "", look(styles::kLabel));
    return Row(std::move(cells));
}

// One order's row, written straight into the buffer: building a Row of Lines for every visible
// row cost more than drawing it. Cells are cut at their columns as a Row's would be.
term::Style draw_order_row(const Order& o, std::optional<double> pnl, bool focused, Rect area,
                           const std::vector<Rect>& columns, term::Buffer& buf) {
    // Missing text fields show as "?".
    const auto text = [](const std::optional<std::string>& s) -> std::string_view {
        return s ? std::string_view(*s) : "?";
    };
    const bool finished = is_terminal_status(o.status);
    // A finished order is all Gray; the cells of a working one have their own colours.
    const term::Style row_style = finished ? term::fg(Color::Gray) : term::Style{};
    // For a finished order, the cells get an empty style so the row's Gray set just below is what
    // shows. The P&L cell is not passed through `own` and keeps its colour.
    const auto own = [&](term::Style style) { return finished ? term::Style{} : style; };
    buf.set_style(area, row_style);
    std::size_t column = 0;
    const auto cell = [&](std::string_view content, term::Style style) {
        // Cells beyond the last column are dropped.
        if (column >= columns.size()) return;
        // Each cell is clipped to the buffer, and `set_stringn` cuts its text at the column width.
        const Rect at =
            Rect{columns[column].x, area.y, columns[column].width, 1}.intersection(buf.area());
        ++column;
        if (!at.is_empty()) buf.set_stringn(at.x, at.y, content, at.width, style);
    };
    TextBuffer figure;
    // Only an exact "BUY" is green; any other side, including a missing one, is red.
    const bool buy = o.side && *o.side == "BUY";
    cell(text(o.instrument), own(styles::kValue));
    cell(text(o.side), own(term::fg(buy ? Color::Green : Color::Red).with_bold()));
    cell(text(o.type), own(styles::kValue));
    // The quantity is shown unsigned, because the Side column already gives the direction.
    cell(quantity_text(figure, std::abs(o.quantity.value_or(0.0))), own(styles::kValue));
    cell(fmt(figure, o.limitPrice), own(styles::kValue));
    cell(fmt(figure, o.averagePrice), own(styles::kValue));
    if (pnl) {
        const Color color = pnl_text(figure, *pnl);
        cell({figure.data(), figure.size()}, term::fg(color));
    } else {
        // With no P&L, the column is skipped so that Status, Time and the hint stay under their
        // headers.
        ++column;
    }
    cell(text(o.status), own(term::fg(Color::Cyan)));
    cell(order_time_text(o), own(styles::kValue));
    cell(!finished && focused ? "x:cancel" : "", own(styles::kLabel));
    return row_style;
}

}  // namespace

void render_positions_table(term::Frame& frame, Rect area, App& app) {
    const auto& positions = app.state.positions;
    const bool focused = app.focus == Focus::PositionsTable;
    // The table is dimmed during link loss, or while carried-over positions have not yet been
    // confirmed by a freshly received list.
    const bool dimmed = app.link_loss || (app.positions_carried && !app.state.positions_received);
    auto& snapshot = app.screen_cache.positions;
    const auto& last = snapshot.inputs;
    // Comparing field by field against the stored inputs means a cache hit needs no copy of the
    // positions vector.
    if (last && last->area == area && last->focused == focused && last->dimmed == dimmed &&
        last->selected == app.positions_table.selected &&
        last->offset == app.positions_table.offset && last->active_symbol == app.active_symbol &&
        last->positions == positions) {
        frame.buffer().restore_area(area, snapshot.cells);
        // The drawn table may have moved the offset, so a hit restores that result and not the
        // offset it was asked to start from.
        app.positions_table.offset = snapshot.offset_after;
        return;
    }
    // The inputs capture the offset before drawing, which is the value the next pass compares
    // against.
    PositionsTableInputs inputs{positions,
                                app.active_symbol,
                                focused,
                                dimmed,
                                app.positions_table.selected,
                                app.positions_table.offset,
                                area};
    term::Table table(
        positions.size(), [&](std::size_t i) { return position_row(positions[i], app, dimmed); },
        percentages({28, 15, 20, 22, 15}));
    table.header(header_row({"Symbol", "Qty", "Cost", "Cost Basis", ""}))
        .block(table_block("Positions", positions.size(), focused))
        .highlight_style(styles::kRowHighlight);
    // Drawing may change `app.positions_table.offset`, so the snapshot is taken only after this
    // call.
    frame.render_stateful_widget(table, area, app.positions_table);
    snapshot.inputs = std::move(inputs);
    snapshot.cells = frame.buffer().copy_area(area);
    snapshot.offset_after = app.positions_table.offset;
}

void render_orders_table(term::Frame& frame, Rect area, App& app) {
    const bool focused = app.focus == Focus::OrdersTable;
    // These inputs are only a pointer, a revision and a few scalars, so they are cheap to build
    // every pass and compare with ==.
    const OrdersTableInputs inputs{
        &app.session_orders,       app.session_orders.revision(), focused,
        app.orders_table.selected, app.orders_table.offset,       area};
    auto& snapshot = app.screen_cache.orders;
    if (snapshot.inputs == inputs) {
        frame.buffer().restore_area(area, snapshot.cells);
        app.orders_table.offset = snapshot.offset_after;
        return;
    }
    const auto& orders = app.order_list.newest_first(app.session_orders);
    // `pnl` is indexed by the same position `i` as `orders`, once per row drawn.
    const auto& pnl = app.order_list.realized_pnl(app.session_orders);
    term::Table table(
        orders.size(),
        [&](std::size_t i, Rect row, const std::vector<Rect>& columns, term::Buffer& buf) {
            return draw_order_row(*orders[i], pnl[i], focused, row, columns, buf);
        },
        percentages({10, 7, 7, 7, 8, 8, 9, 12, 12, 10}));
    table
        .header(header_row(
            {"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""}))
        .block(table_block("Orders", orders.size(), focused))
        .highlight_style(styles::kRowHighlight);
    frame.render_stateful_widget(table, area, app.orders_table);
    // The cells are copied after drawing, together with the offset the table left.
    snapshot.inputs = inputs;
    snapshot.cells = frame.buffer().copy_area(area);
    snapshot.offset_after = app.orders_table.offset;
}

}  // namespace kestrel::tui
