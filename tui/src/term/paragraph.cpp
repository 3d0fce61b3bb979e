/*
 * Paragraph::render clips to the buffer, lays its style, draws its optional block, then writes one
 * line per row inside the block, dropping lines below the bottom. Clear resets every cell of an
 * area to the default cell.
 */
#include "term/paragraph.hpp"

namespace kestrel::term {

void Paragraph::render(Rect area, Buffer& buf) const {
    area = area.intersection(buf.area());
    if (area.is_empty()) return;
    buf.set_style(area, style_);
    Rect inner = area;
    if (block_) {
        block_->render(area, buf);
        inner = block_->inner(area);
    }
    for (std::size_t i = 0; i < lines_.size() && i < inner.height; ++i) {
        const Line& line = lines_[i];
        // Only left-aligned lines take the paragraph's alignment, so a line cannot force left
        // against a centred paragraph.
        const Alignment align = line.alignment == Alignment::Left ? alignment_ : line.alignment;
        line.render_aligned(Rect{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1},
                            buf, align);
    }
}

void Clear::render(Rect area, Buffer& buf) const {
    const Rect r = area.intersection(buf.area());
    for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
        for (std::uint16_t x = r.left(); x < r.right(); ++x) buf.at(x, y).reset();
    }
}

}  // namespace kestrel::term
