#pragma once

#include <cstdint>
#include <optional>

namespace kestrel::term {

// The sixteen named colours of the terminal palette, plus the terminal's own default.
enum class Color : std::uint8_t {
    Reset,
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    Gray,
    DarkGray,
    LightRed,
    LightGreen,
    LightYellow,
    LightBlue,
    LightMagenta,
    LightCyan,
    White,
};

// A style is a patch: an unset colour leaves the colour underneath, bold only ever adds.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    bool bold = false;

    constexpr Style with_fg(Color c) const {
        Style s = *this;
        s.fg = c;
        return s;
    }
    constexpr Style with_bg(Color c) const {
        Style s = *this;
        s.bg = c;
        return s;
    }
    constexpr Style with_bold() const {
        Style s = *this;
        s.bold = true;
        return s;
    }
    // `over` laid on top of this style.
    constexpr Style patch(const Style& over) const {
        Style s = *this;
        if (over.fg) s.fg = over.fg;
        if (over.bg) s.bg = over.bg;
        s.bold = s.bold || over.bold;
        return s;
    }
    bool operator==(const Style&) const = default;
};

constexpr Style fg(Color c) { return Style{}.with_fg(c); }
constexpr Style bg(Color c) { return Style{}.with_bg(c); }
constexpr Style bold() { return Style{}.with_bold(); }

}  // namespace kestrel::term
