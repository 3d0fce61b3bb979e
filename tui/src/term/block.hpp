#pragma once

#include <optional>
#include <utility>

#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace kestrel::term {

// A box with optional borders on all four sides and a title on the top border.
class Block {
  public:
    Block() = default;
    static Block bordered() { return Block().borders(true); }

    Block& borders(bool all) {
        borders_ = all;
        return *this;
    }
    Block& title(Line t) {
        title_ = std::move(t);
        return *this;
    }
    Block& border_style(Style s) {
        border_style_ = s;
        return *this;
    }
    // Laid over the whole block area (borders and inside).
    Block& style(Style s) {
        style_ = s;
        return *this;
    }

    // The area left inside the borders.
    Rect inner(Rect area) const;
    void render(Rect area, Buffer& buf) const;

  private:
    bool borders_ = false;
    std::optional<Line> title_;
    Style border_style_;
    Style style_;
};

}  // namespace kestrel::term
