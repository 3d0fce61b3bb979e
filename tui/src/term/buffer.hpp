#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/symbol.hpp"
#include "term/text.hpp"

namespace kestrel::term {

// One screen cell: the UTF-8 text it shows and how. The cell to the right of a wide character
// holds an empty symbol: the wide character covers it.
struct Cell {
    Symbol symbol{' '};
    Color fg = Color::Reset;
    Color bg = Color::Reset;
    bool bold = false;

    void apply(const Style& style) {
        if (style.fg) fg = *style.fg;
        if (style.bg) bg = *style.bg;
        bold = bold || style.bold;
    }
    void reset() { *this = Cell{}; }
    Style style() const;
    bool operator==(const Cell&) const = default;
};

// A rectangle of cells addressed by screen coordinates (not relative to the area's corner).
// Every write is clipped to the buffer's area.
class Buffer {
  public:
    Buffer() = default;
    explicit Buffer(Rect area);

    const Rect& area() const { return area_; }
    // Precondition: `area().contains(x, y)`.
    Cell& at(std::uint16_t x, std::uint16_t y);
    const Cell& at(std::uint16_t x, std::uint16_t y) const;

    // Blanks every cell.
    void reset();
    // Changes the area and blanks every cell.
    void resize(Rect area);

    // Writes `text` from (x, y) using at most `max_width` columns. Control characters show as
    // U+FFFD so no text can steer the terminal. Returns the column after the last one written.
    std::uint16_t set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text,
                              std::size_t max_width, const Style& style);
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                             const Style& style);
    std::uint16_t set_span(std::uint16_t x, std::uint16_t y, const Span& span,
                           std::size_t max_width);
    // Writes the spans of `line` (without the line's own style or alignment).
    std::uint16_t set_spans(std::uint16_t x, std::uint16_t y, const Line& line,
                            std::size_t max_width);
    // Writes the one-column `symbol` into every cell of `area`, as set_string would; a control
    // character (or nothing) shows as U+FFFD.
    void fill(Rect area, const Symbol& symbol, const Style& style);
    // Lays `style` over every cell of `area`.
    void set_style(Rect area, const Style& style);

    // The cells of `area` (clipped to the buffer), row after row, and writing such a copy back
    // to the same area.
    std::vector<Cell> copy_area(Rect area) const;
    void restore_area(Rect area, const std::vector<Cell>& cells);
    // Row `y` of `from`, a buffer of the same area, copied over this one's.
    void copy_row(const Buffer& from, std::uint16_t y);

    // The symbols of row `y` joined together; for tests and debugging.
    std::string row_text(std::uint16_t y) const;

    bool operator==(const Buffer&) const = default;

  private:
    std::size_t index_of(std::uint16_t x, std::uint16_t y) const;
    Cell* row_of(std::uint16_t y);
    // Writes one character of `width` columns at (x, y), which must fit.
    void put(std::uint16_t x, std::uint16_t y, const Symbol& symbol, int width, const Style& style);
    // Writes `count` one-column characters from (x, y), the i-th being `symbol_at(i)`.
    template <typename SymbolAt>
    void put_run(std::uint16_t x, std::uint16_t y, std::size_t count, SymbolAt&& symbol_at,
                 const Style& style);

    Rect area_;
    std::vector<Cell> cells_;
};

// A cell of `next` that differs from the same cell of the previous frame.
struct CellUpdate {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    const Cell* cell = nullptr;
};

// The cells that must be written to turn a screen showing `previous` into `next`, in row order.
// Both buffers must have the same area. Cells covered by a wide character are left out.
std::vector<CellUpdate> diff(const Buffer& previous, const Buffer& next);

}  // namespace kestrel::term
