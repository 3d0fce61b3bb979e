/*
 * Draws a Block into a Buffer and reports the space it leaves for content. render clips to the
 * buffer, lays the block style over the whole area, draws edges, corners and then the title on the
 * top row. inner gives the rectangle inside the borders or below the title row.
 */
#include "term/block.hpp"

namespace kestrel::term {

Rect Block::inner(Rect area) const {
    if (borders_) return area.inner(1);
    // Without borders the title still takes the top row; the height check keeps height - 1 from
    // wrapping to 65535 on a zero-height area.
    if (title_ && area.height > 0) {
        return Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width,
                    static_cast<std::uint16_t>(area.height - 1)};
    }
    return area;
}

void Block::render(Rect area, Buffer& buf) const {
    area = area.intersection(buf.area());
    if (area.is_empty()) return;
    buf.set_style(area, style_);
    const auto left = area.left();
    const auto top = area.top();
    // Last column and row inside the area; the empty check above keeps these from wrapping.
    // Example: x 10, width 5 gives right 14.
    const auto right = static_cast<std::uint16_t>(area.right() - 1);
    const auto bottom = static_cast<std::uint16_t>(area.bottom() - 1);
    if (borders_) {
        static constexpr Symbol kHorizontal{std::string_view{"─"}};
        static constexpr Symbol kVertical{std::string_view{"│"}};
        // Edges go first so the corners drawn after them replace the edge symbols at the four end
        // cells.
        buf.fill(Rect{left, top, area.width, 1}, kHorizontal, border_style_);
        buf.fill(Rect{left, bottom, area.width, 1}, kHorizontal, border_style_);
        buf.fill(Rect{left, top, 1, area.height}, kVertical, border_style_);
        buf.fill(Rect{right, top, 1, area.height}, kVertical, border_style_);
        buf.set_string(left, top, "┌", border_style_);
        buf.set_string(right, top, "┐", border_style_);
        buf.set_string(left, bottom, "└", border_style_);
        buf.set_string(right, bottom, "┘", border_style_);
    }
    if (title_) {
        const std::uint16_t inset = borders_ ? 1 : 0;
        // A bordered title keeps off both corner columns; a row this narrow draws no title.
        if (area.width <= 2 * inset) return;
        const Rect row{static_cast<std::uint16_t>(left + inset), top,
                       static_cast<std::uint16_t>(area.width - 2 * inset), 1};
        title_->render(row, buf);
    }
}

}  // namespace kestrel::term
