#include "term/buffer.hpp"

#include <cassert>

#include "term/unicode.hpp"

namespace kestrel::term {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

void Cell::apply(const Style& style) {
    if (style.fg) fg = *style.fg;
    if (style.bg) bg = *style.bg;
    bold = bold || style.bold;
}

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
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
           static_cast<std::uint16_t>(x - area_.x);
}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) { return cells_[index_of(x, y)]; }
const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const { return cells_[index_of(x, y)]; }

void Buffer::reset() {
    for (auto& c : cells_) c.reset();
}

void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
}

void Buffer::put(std::uint16_t x, std::uint16_t y, std::string_view symbol, int width,
                 const Style& style) {
    // Writing over either half of a wide character leaves the other half blank, or the
    // terminal would show half a glyph.
    Cell& cell = at(x, y);
    if (cell.symbol.empty() && x > area_.x) at(static_cast<std::uint16_t>(x - 1), y).symbol = " ";
    const auto next = static_cast<std::uint16_t>(x + 1);
    if (width == 1 && next < area_.right() && at(next, y).symbol.empty()) at(next, y).symbol = " ";
    cell.symbol.assign(symbol);
    cell.apply(style);
    if (width == 2) {
        Cell& covered = at(next, y);
        covered.symbol.clear();
        covered.apply(style);
        const auto after = static_cast<std::uint16_t>(x + 2);
        if (after < area_.right() && at(after, y).symbol.empty()) at(after, y).symbol = " ";
    }
}

std::uint16_t Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text,
                                  std::size_t max_width, const Style& style) {
    if (!area_.contains(x, y)) return x;
    const std::size_t limit = std::min<std::size_t>(area_.right(), std::size_t{x} + max_width);
    std::size_t col = x;
    std::string symbol;
    while (!text.empty()) {
        const auto cp = decode_utf8(text);
        const char32_t c = is_control(cp.value) ? char32_t{0xFFFD} : cp.value;
        const int width = char_width(c);
        if (col + static_cast<std::size_t>(width) > limit) break;
        symbol.clear();
        if (c == cp.value && cp.value != 0xFFFD) {
            symbol.assign(text.substr(0, cp.length));
        } else {
            append_utf8(symbol, c);
        }
        put(static_cast<std::uint16_t>(col), y, symbol, width, style);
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
        const std::size_t used = static_cast<std::size_t>(col - x);
        if (used >= max_width) break;
        col = set_span(col, y, span, max_width - used);
    }
    return col;
}

void Buffer::set_style(Rect area, const Style& style) {
    const Rect r = area.intersection(area_);
    for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
        for (std::uint16_t x = r.left(); x < r.right(); ++x) at(x, y).apply(style);
    }
}

std::string Buffer::row_text(std::uint16_t y) const {
    std::string text;
    if (y < area_.top() || y >= area_.bottom()) return text;
    for (std::uint16_t x = area_.left(); x < area_.right(); ++x) text += at(x, y).symbol;
    return text;
}

std::vector<CellUpdate> diff(const Buffer& previous, const Buffer& next) {
    assert(previous.area() == next.area());
    std::vector<CellUpdate> updates;
    const Rect a = next.area();
    for (std::uint16_t y = a.top(); y < a.bottom(); ++y) {
        for (std::uint16_t x = a.left(); x < a.right(); ++x) {
            const Cell& cell = next.at(x, y);
            // The covered half of a wide character is drawn by the character itself.
            if (cell.symbol.empty()) continue;
            if (cell != previous.at(x, y)) updates.push_back({x, y, &cell});
        }
    }
    return updates;
}

}  // namespace kestrel::term
