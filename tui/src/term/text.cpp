/*
 * Measures spans and lines by display width and draws a Line into one buffer row. The line's style
 * goes under the whole clipped row, and the spans are shifted for right or centred alignment.
 */
#include "term/text.hpp"

#include "term/buffer.hpp"
#include "term/unicode.hpp"

namespace kestrel::term {

std::size_t Span::width() const { return text_width(content); }

std::size_t Line::width() const {
    std::size_t w = 0;
    for (const auto& span : spans) w += span.width();
    return w;
}

void Line::render_aligned(Rect area, Buffer& buf, Alignment align) const {
    const Rect row = Rect{area.x, area.y, area.width, 1}.intersection(buf.area());
    if (row.is_empty()) return;
    buf.set_style(row, style);
    std::uint16_t offset = 0;
    // Left-aligned text starts at the edge whatever its width: only the others need measuring.
    if (align != Alignment::Left) {
        const std::size_t w = width();
        // Row width 20, text width 7: room 13, so right gives offset 13 and centre gives 6; text
        // wider than the row gets no offset and is cut.
        const auto room = w < row.width ? static_cast<std::uint16_t>(row.width - w) : 0;
        offset = align == Alignment::Right ? room : static_cast<std::uint16_t>(room / 2);
    }
    buf.set_spans(static_cast<std::uint16_t>(row.x + offset), row.y, *this,
                  static_cast<std::size_t>(row.width - offset));
}

}  // namespace kestrel::term
