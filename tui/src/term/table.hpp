#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/block.hpp"
#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace kestrel::term {

// Selection and scroll position of a table, kept by the caller between passes. Rendering moves
// `offset` so that the selected row is visible.
struct TableState {
    std::optional<std::size_t> selected;
    std::size_t offset = 0;

    // Selects a row; selecting nothing also scrolls back to the top.
    void select(std::optional<std::size_t> row) {
        selected = row;
        if (!row) offset = 0;
    }
};

// One table row of one line height. Each cell is a Line: its style covers the whole cell.
class Row {
  public:
    Row(std::vector<Line> cells) : cells_(std::move(cells)) {}

    // Laid over the whole row before its cells are drawn.
    Row& style(Style s) {
        style_ = s;
        return *this;
    }

    const std::vector<Line>& cells() const { return cells_; }
    const Style& row_style() const { return style_; }

  private:
    std::vector<Line> cells_;
    Style style_;
};

// Rows under an optional header, in columns sized by `widths` (usually percentages of the inner
// width); space the widths leave over stays empty at the right. Cell text is cut at its column.
class Table {
  public:
    // Builds row `i` of the table; called only for the rows on screen.
    using RowSource = std::function<Row(std::size_t)>;
    // Draws row `i` straight into the buffer, on the one-line `area` in `columns` (as wide as
    // the widths make them, not clipped), and returns the style it laid over the whole row
    // first, as a Row's own style is.
    using RowPainter = std::function<Style(std::size_t i, Rect area,
                                           const std::vector<Rect>& columns, Buffer& buf)>;

    Table(std::vector<Row> rows, std::vector<Constraint> widths)
        : rows_(std::move(rows)), row_count_(rows_.size()), widths_(std::move(widths)) {}
    // A long table (an order history) whose rows cost something to build: only those that fit
    // the area are built, each frame.
    Table(std::size_t row_count, RowSource row_at, std::vector<Constraint> widths)
        : row_count_(row_count), row_at_(std::move(row_at)), widths_(std::move(widths)) {}
    // The same for rows that cost more to build than to draw: nothing is built at all.
    Table(std::size_t row_count, RowPainter paint_row, std::vector<Constraint> widths)
        : row_count_(row_count), paint_row_(std::move(paint_row)), widths_(std::move(widths)) {}

    Table& header(Row row) {
        header_ = std::move(row);
        return *this;
    }
    Table& block(Block b) {
        block_ = std::move(b);
        return *this;
    }
    // Laid over the whole table area first.
    Table& style(Style s) {
        style_ = s;
        return *this;
    }
    // Laid over the selected row after its cells are drawn.
    Table& highlight_style(Style s) {
        highlight_style_ = s;
        return *this;
    }
    // Drawn before the selected row; while a row is selected every row is indented by its width.
    Table& highlight_symbol(std::string symbol) {
        highlight_symbol_ = std::move(symbol);
        return *this;
    }
    // Empty columns between neighbouring columns (1 unless set).
    Table& column_spacing(std::uint16_t cells) {
        column_spacing_ = cells;
        return *this;
    }

    void render(Rect area, Buffer& buf, TableState& state) const;
    void render(Rect area, Buffer& buf) const;

  private:
    void render_row(const Row& row, const std::vector<Rect>& columns, Rect area, Buffer& buf) const;

    std::vector<Row> rows_;
    std::size_t row_count_ = 0;
    RowSource row_at_;
    RowPainter paint_row_;
    std::vector<Constraint> widths_;
    std::optional<Row> header_;
    std::optional<Block> block_;
    Style style_;
    Style highlight_style_;
    std::string highlight_symbol_;
    std::uint16_t column_spacing_ = 1;
};

}  // namespace kestrel::term
