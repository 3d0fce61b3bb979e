#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/block.hpp"
#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace kestrel::term {

// Lines of styled text, one per row from the top, cut at the right and bottom edges.
class Paragraph {
  public:
    Paragraph(std::vector<Line> lines) : lines_(std::move(lines)) {}
    Paragraph(Line line) { lines_.push_back(std::move(line)); }
    Paragraph(std::string text) { lines_.emplace_back(std::move(text)); }
    Paragraph(const char* text) { lines_.emplace_back(text); }

    Paragraph& block(Block b) {
        block_ = std::move(b);
        return *this;
    }
    // Laid over the whole area before the block and the lines are drawn.
    Paragraph& style(Style s) {
        style_ = s;
        return *this;
    }
    // Alignment of every line that keeps the default (left) alignment.
    Paragraph& alignment(Alignment a) {
        alignment_ = a;
        return *this;
    }

    void render(Rect area, Buffer& buf) const;

  private:
    std::vector<Line> lines_;
    std::optional<Block> block_;
    Style style_;
    Alignment alignment_ = Alignment::Left;
};

// Blanks an area (text and style), so a popup does not show what lies under it.
class Clear {
  public:
    void render(Rect area, Buffer& buf) const;
};

}  // namespace kestrel::term
