/*
 * Draws a Table into a Buffer. The area is clipped to the buffer, the table style and optional
 * block are painted, and the inner width is split into columns once. Those columns are reused for
 * the header and for every visible row. Rows come from the stored vector, from a builder called
 * per visible row, or from a painter that draws straight into the buffer. The TableState's offset
 * is clamped and moved to keep the selection on screen, then written back for the next pass.
 */
#include "term/table.hpp"

#include <algorithm>

#include "term/unicode.hpp"

namespace kestrel::term {

void Table::render_row(const Row& row, const std::vector<Rect>& columns, Rect area,
                       Buffer& buf) const {
    buf.set_style(area, row.row_style());
    const auto& cells = row.cells();
    // Extra cells or extra columns are skipped; each cell is drawn one line high at its column's x
    // and width.
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
        cells[i].render(Rect{columns[i].x, area.y, columns[i].width, 1}, buf);
    }
}

void Table::render(Rect area, Buffer& buf) const {
    // A local state with nothing selected, so no row is indented and any offset it ends with is
    // discarded.
    TableState state;
    render(area, buf, state);
}

void Table::render(Rect area, Buffer& buf, TableState& state) const {
    area = area.intersection(buf.area());
    if (area.is_empty()) return;
    buf.set_style(area, style_);
    Rect inner = area;
    if (block_) {
        block_->render(area, buf);
        inner = block_->inner(area);
    }
    if (inner.is_empty()) return;

    // Capped at the inner width so that inner.width - indent cannot wrap: a symbol of width 2 in
    // an inner width of 1 indents by 1.
    const std::size_t symbol_width =
        state.selected && !highlight_symbol_.empty()
            ? std::min<std::size_t>(text_width(highlight_symbol_), inner.width)
            : 0;
    const auto indent = static_cast<std::uint16_t>(symbol_width);
    const auto columns = Layout::horizontal(widths_)
                             .spacing(column_spacing_)
                             .flex(Flex::Start)
                             .split(Rect{static_cast<std::uint16_t>(inner.x + indent), inner.y,
                                         static_cast<std::uint16_t>(inner.width - indent), 1});

    std::uint16_t y = inner.y;
    if (header_) {
        render_row(*header_, columns, Rect{inner.x, y, inner.width, 1}, buf);
        ++y;
    }
    // With a header in a one-line inner area this is 0, and no rows are drawn.
    const std::size_t visible = static_cast<std::size_t>(inner.bottom() - y);

    // Keep the window full when rows above it could fill it, then bring the selection into view.
    std::size_t offset = std::min(state.offset, row_count_ > visible ? row_count_ - visible : 0);
    std::optional<std::size_t> selected;
    if (state.selected && row_count_ > 0) selected = std::min(*state.selected, row_count_ - 1);
    // 50 rows, 10 visible, state offset 45: clamped to 40; selecting row 12 then moves it to 12,
    // selecting row 55 clamps to 49 and offset 40.
    if (selected && visible > 0) {
        if (*selected < offset) offset = *selected;
        if (*selected >= offset + visible) offset = *selected + 1 - visible;
    }
    state.offset = offset;

    std::optional<Row> built;
    for (std::size_t i = offset; i < row_count_ && i < offset + visible; ++i, ++y) {
        const Rect row_area{inner.x, y, inner.width, 1};
        Style row_style;
        if (paint_row_) {
            row_style = paint_row_(i, row_area, columns, buf);
        } else {
            // The built row lives in `built` so the reference stays valid while it is drawn; each
            // row replaces the last.
            const Row& row = row_at_ ? built.emplace(row_at_(i)) : rows_[i];
            render_row(row, columns, row_area, buf);
            row_style = row.row_style();
        }
        if (selected == i) {
            // The symbol is drawn in the row's own style, then the highlight is laid over the
            // whole row, symbol included.
            buf.set_stringn(inner.x, y, highlight_symbol_, symbol_width, row_style);
            buf.set_style(row_area, highlight_style_);
        }
    }
}

}  // namespace kestrel::term
