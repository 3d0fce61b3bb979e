#include "term/screen_writer.hpp"

#include <charconv>
#include <optional>

#include "term/unicode.hpp"

namespace kestrel::term {

namespace {

// SGR parameter of a named colour as a foreground; a background adds 10.
int sgr_colour(Color c) {
    switch (c) {
        case Color::Reset:
            return 39;
        case Color::Black:
            return 30;
        case Color::Red:
            return 31;
        case Color::Green:
            return 32;
        case Color::Yellow:
            return 33;
        case Color::Blue:
            return 34;
        case Color::Magenta:
            return 35;
        case Color::Cyan:
            return 36;
        case Color::Gray:
            return 37;
        case Color::DarkGray:
            return 90;
        case Color::LightRed:
            return 91;
        case Color::LightGreen:
            return 92;
        case Color::LightYellow:
            return 93;
        case Color::LightBlue:
            return 94;
        case Color::LightMagenta:
            return 95;
        case Color::LightCyan:
            return 96;
        case Color::White:
            return 97;
    }
    return 39;
}

void append_number(std::string& out, unsigned n) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void append_move(std::string& out, std::uint16_t x, std::uint16_t y) {
    out += "\x1b[";
    append_number(out, y + 1u);
    out += ';';
    append_number(out, x + 1u);
    out += 'H';
}

// A full SGR: reset, then whatever the cell needs, so no attribute leaks from the previous cell.
void append_style(std::string& out, const Cell& cell) {
    out += "\x1b[0";
    if (cell.bold) out += ";1";
    if (cell.fg != Color::Reset) {
        out += ';';
        append_number(out, static_cast<unsigned>(sgr_colour(cell.fg)));
    }
    if (cell.bg != Color::Reset) {
        out += ';';
        append_number(out, static_cast<unsigned>(sgr_colour(cell.bg) + 10));
    }
    out += 'm';
}

bool same_style(const Cell& a, const Cell& b) {
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold;
}

}  // namespace

const std::string& ScreenWriter::render(const Buffer& next) {
    out_.clear();
    if (!valid_ || previous_.area() != next.area()) {
        out_ += "\x1b[0m\x1b[2J";
        previous_.resize(next.area());
        valid_ = true;
    }
    const auto updates = diff(previous_, next);
    if (updates.empty()) return out_;

    bool cursor_known = false;
    std::uint32_t cursor_x = 0;
    std::uint16_t cursor_y = 0;
    const Cell* style_of = nullptr;  // the cell whose style the terminal has now
    // Only rows with changes are copied into the previous frame: copying the whole frame was a
    // fifth of a pass where one figure changed. Rows without any differ at most in cells covered
    // by a wide character, which are never drawn.
    std::optional<std::uint16_t> copied_row;
    for (const auto& u : updates) {
        if (copied_row != u.y) {
            previous_.copy_row(next, u.y);
            copied_row = u.y;
        }
        if (!cursor_known || cursor_x != u.x || cursor_y != u.y) {
            append_move(out_, u.x, u.y);
            cursor_known = true;
            cursor_y = u.y;
        }
        if (style_of == nullptr || !same_style(*style_of, *u.cell)) {
            append_style(out_, *u.cell);
            style_of = u.cell;
        }
        out_ += u.cell->symbol.view();
        const Symbol& symbol = u.cell->symbol;
        // A lone byte is one column whatever it holds.
        cursor_x = u.x + (symbol.size() == 1 ? 1u : static_cast<std::uint32_t>(text_width(symbol)));
    }
    out_ += "\x1b[0m";
    return out_;
}

}  // namespace kestrel::term
