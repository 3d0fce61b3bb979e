#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "term/rect.hpp"
#include "term/style.hpp"

namespace kestrel::term {

class Buffer;

enum class Alignment { Left, Center, Right };

// A run of text in one style.
struct Span {
    std::string content;
    Style style;

    Span() = default;
    Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
    Span(const char* text, Style s = {}) : content(text), style(s) {}

    std::size_t width() const;
};

// One screen line of spans. `style` (unset unless given) covers the whole area the line is drawn
// in, each span's style is laid over it; Line("text", style) styles only the text.
struct Line {
    std::vector<Span> spans;
    Style style;
    Alignment alignment = Alignment::Left;

    Line() = default;
    Line(std::string text, Style s = {}) { spans.emplace_back(std::move(text), s); }
    Line(const char* text, Style s = {}) { spans.emplace_back(text, s); }
    Line(Span span) { spans.push_back(std::move(span)); }
    Line(std::vector<Span> s) : spans(std::move(s)) {}

    Line& right_aligned() {
        alignment = Alignment::Right;
        return *this;
    }
    Line& centered() {
        alignment = Alignment::Center;
        return *this;
    }

    std::size_t width() const;
    // Draws the line into the first row of `area`, cut at its right edge.
    void render(Rect area, Buffer& buf) const { render_aligned(area, buf, alignment); }
    // The same with another alignment.
    void render_aligned(Rect area, Buffer& buf, Alignment align) const;
};

}  // namespace kestrel::term
