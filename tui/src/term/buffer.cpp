/*
 * Keeps a row-major grid of cells addressed by screen coordinates and the writes that fill it.
 * Text and fills go through set_stringn and fill into put and put_run, which keep each wide
 * character paired with an empty covered cell to its right and blank any half they break. Every
 * written symbol is checked, so control characters and malformed UTF-8 become the replacement
 * symbol. copy_area and restore_area save and put back a rectangle, for example under a popup.
 * diff compares two buffers of one area row by row and lists the cells to send to the terminal.
 */
#include "term/buffer.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "term/unicode.hpp"

namespace kestrel::term {

namespace {

// C0 controls, DEL and the C1 range, checked on decoded code points.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_printable_ascii(char c) { return c >= 0x20 && c < 0x7F; }

// Malformed UTF-8 and control characters alike.
constexpr Symbol kReplacement{std::string_view{"\xEF\xBF\xBD"}};

// Applying a style with no colour and no bold changes nothing, so set_style and put_run skip the
// work.
bool is_empty(const Style& style) { return !style.fg && !style.bg && !style.bold; }

// Cells have no padding, so rows of them compare as bytes.
static_assert(std::is_trivially_copyable_v<Cell> && std::has_unique_object_representations_v<Cell>);

// Lets diff skip an unchanged row with one comparison.
bool same_cells(const Cell* a, const Cell* b, std::size_t n) {
    return std::memcmp(a, b, n * sizeof(Cell)) == 0;
}

static_assert(sizeof(Cell) == sizeof(std::uint64_t));

// One 64-bit comparison per cell, resting on the size check above.
bool same_cell(const Cell& a, const Cell& b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

Style Cell::style() const {
    Style s;
    s.fg = fg;
    s.bg = bg;
    s.bold = bold;
    return s;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

std::size_t Buffer::index_of(std::uint16_t x, std::uint16_t y) const {
    assert(area_.contains(x, y));
    // Row offset times width plus column offset. Example: area at (2, 3), width 10: cell (5, 4) is
    // 1 * 10 + 3 = 13.
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
           static_cast<std::uint16_t>(x - area_.x);
}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) { return cells_[index_of(x, y)]; }
const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const { return cells_[index_of(x, y)]; }

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
}

// Rows are contiguous, so callers index the returned pointer by column offset; y must lie inside
// the area, as at asserts.
Cell* Buffer::row_of(std::uint16_t y) { return &at(area_.x, y); }

std::vector<Cell> Buffer::copy_area(Rect area) const {
    const Rect clipped = area.intersection(area_);
    std::vector<Cell> out;
    if (clipped.is_empty()) return out;
    out.reserve(clipped.area());
    for (std::uint16_t y = clipped.top(); y < clipped.bottom(); ++y) {
        const Cell* row = &at(clipped.x, y);
        out.insert(out.end(), row, row + clipped.width);
    }
    return out;
}

void Buffer::restore_area(Rect area, const std::vector<Cell>& cells) {
    const Rect clipped = area.intersection(area_);
    // A vector of the wrong size, for example after the buffer was resized between copy and
    // restore, leaves the buffer untouched rather than reading past the copy.
    if (clipped.is_empty() || cells.size() != clipped.area()) return;
    const Cell* from = cells.data();
    for (std::uint16_t y = clipped.top(); y < clipped.bottom(); ++y) {
        // Column offset of the clipped rectangle within the buffer row.
        std::copy(from, from + clipped.width, row_of(y) + (clipped.x - area_.x));
        from += clipped.width;
    }
}

void Buffer::copy_row(const Buffer& from, std::uint16_t y) {
    assert(from.area_ == area_);
    const Cell* row = &from.at(area_.x, y);
    std::copy(row, row + area_.width, row_of(y));
}

void Buffer::put(std::uint16_t x, std::uint16_t y, const Symbol& symbol, int width,
                 const Style& style) {
    Cell* row = row_of(y);
    // No bounds check here: callers make sure the character and, for width 2, its covered cell lie
    // inside the row.
    const std::size_t i = static_cast<std::uint16_t>(x - area_.x);
    // Writing over either half of a wide character leaves the other half blank, or the
    // terminal would show half a glyph.
    if (row[i].symbol.empty() && i > 0) row[i - 1].symbol.assign(' ');
    row[i].symbol = symbol;
    row[i].apply(style);
    // after is the first cell past the character; a wide character also writes its covered cell,
    // empty and with the same style.
    std::size_t after = i + 1;
    if (width == 2) {
        row[after].symbol.clear();
        row[after].apply(style);
        ++after;
    }
    // A covered cell right after the character lost its wide character, so it becomes a space.
    // Example: writing 'a' at column 3 over a wide character in columns 3 and 4 blanks column 4.
    if (after < area_.width && row[after].symbol.empty()) row[after].symbol.assign(' ');
}

template <typename SymbolAt>
void Buffer::put_run(std::uint16_t x, std::uint16_t y, std::size_t count, SymbolAt&& symbol_at,
                     const Style& style) {
    // Within the run every cell is written over, so only its two ends can split a wide character.
    Cell* row = row_of(y);
    const std::size_t first = static_cast<std::uint16_t>(x - area_.x);
    // count must not run past the buffer's right edge; fill and set_stringn clip before calling.
    const std::size_t end = first + count;
    if (row[first].symbol.empty() && first > 0) row[first - 1].symbol.assign(' ');
    for (std::size_t i = first; i < end; ++i) row[i].symbol = symbol_at(i - first);
    if (!is_empty(style)) {
        for (std::size_t i = first; i < end; ++i) row[i].apply(style);
    }
    if (end < area_.width && row[end].symbol.empty()) row[end].symbol.assign(' ');
}

void Buffer::fill(Rect area, const Symbol& symbol, const Style& style) {
    const Rect r = area.intersection(area_);
    if (r.is_empty()) return;
    // Only the first character of the symbol is decoded and checked.
    const bool replaced = symbol.empty() || is_control(decode_utf8(symbol).value);
    const Symbol shown = replaced ? kReplacement : symbol;
    for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
        // Each clipped row is one run repeating the same symbol.
        put_run(
            r.x, y, r.width, [&shown](std::size_t) { return shown; }, style);
    }
}

std::uint16_t Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text,
                                  std::size_t max_width, const Style& style) {
    // A start outside the buffer writes nothing and returns x unchanged.
    if (!area_.contains(x, y)) return x;
    // limit is an absolute column, the nearer of the right edge and x + max_width. Example: right
    // 80, x 70, max_width 20 gives 80.
    const std::size_t limit = std::min<std::size_t>(area_.right(), std::size_t{x} + max_width);
    std::size_t col = x;
    while (!text.empty()) {
        // Printable ASCII takes one column a byte and needs no decoding.
        std::size_t run = 0;
        // col never passes limit, since runs stop at room and wide characters that do not fit end
        // the loop.
        const std::size_t room = limit - col;
        while (run < text.size() && run < room && is_printable_ascii(text[run])) ++run;
        if (run > 0) {
            put_run(
                static_cast<std::uint16_t>(col), y, run,
                [text](std::size_t i) { return Symbol(text[i]); }, style);
            col += run;
            text.remove_prefix(run);
            continue;
        }
        const auto cp = decode_utf8(text);
        // A decoded U+FFFD, from malformed bytes or sent as is, is shown as the replacement symbol
        // in one column.
        const bool replaced = is_control(cp.value) || cp.value == 0xFFFD;
        const int width = replaced ? 1 : char_width(cp.value);
        // A wide character that would straddle the limit ends the text instead of being cut in
        // half. Example: limit 10, col 9, width 2 stops and returns 9.
        if (col + static_cast<std::size_t>(width) > limit) break;
        put(static_cast<std::uint16_t>(col), y,
            replaced ? kReplacement : Symbol(text.substr(0, cp.length)), width, style);
        col += static_cast<std::size_t>(width);
        text.remove_prefix(cp.length);
    }
    return static_cast<std::uint16_t>(col);
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style) {
    return set_stringn(x, y, text, area_.width, style);
}

std::uint16_t Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span,
                               std::size_t max_width) {
    return set_stringn(x, y, span.content, max_width, span.style);
}

std::uint16_t Buffer::set_spans(std::uint16_t x, std::uint16_t y, const Line& line,
                                std::size_t max_width) {
    std::uint16_t col = x;
    for (const auto& span : line.spans) {
        // Columns used by earlier spans; each span gets only what remains. Example: max 10, first
        // span writes 4, the second may use 6.
        const std::size_t used = static_cast<std::size_t>(col - x);
        if (used >= max_width) break;
        col = set_span(col, y, span, max_width - used);
    }
    return col;
}

void Buffer::set_style(Rect area, const Style& style) {
    if (is_empty(style)) return;
    const Rect r = area.intersection(area_);
    for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
        Cell* cell = &at(r.left(), y);
        for (Cell* end = cell + r.width; cell != end; ++cell) cell->apply(style);
    }
}

std::string Buffer::row_text(std::uint16_t y) const {
    std::string text;
    if (y < area_.top() || y >= area_.bottom()) return text;
    // Covered cells add nothing, so a wide character appears once in the text.
    for (std::uint16_t x = area_.left(); x < area_.right(); ++x) text += at(x, y).symbol.view();
    return text;
}

std::vector<CellUpdate> diff(const Buffer& previous, const Buffer& next) {
    assert(previous.area() == next.area());
    std::vector<CellUpdate> updates;
    const Rect a = next.area();
    if (a.is_empty()) return updates;
    for (std::uint16_t y = a.top(); y < a.bottom(); ++y) {
        const Cell* row = &next.at(a.left(), y);
        const Cell* before = &previous.at(a.left(), y);
        // Whole-row check first; only rows that differ are walked cell by cell.
        if (same_cells(row, before, a.width)) continue;
        for (std::uint16_t i = 0; i < a.width; ++i) {
            const Cell& cell = row[i];
            // The covered half of a wide character is drawn by the character itself.
            if (cell.symbol.empty()) continue;
            // Colours and bold count as well as the symbol. The stored pointer aims into next's
            // cells, so it stays usable only while next is alive and not resized.
            if (!same_cell(cell, before[i])) {
                updates.push_back({static_cast<std::uint16_t>(a.left() + i), y, &cell});
            }
        }
    }
    return updates;
}

}  // namespace kestrel::term
