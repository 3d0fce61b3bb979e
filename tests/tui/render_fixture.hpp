/*
 * Renders an App once into an in-memory term::Buffer and lets tests ask where a text sits on that
 * screen and what style its cells carry. The Screen constructor wraps the buffer in a term::Frame
 * and calls tui::render. After that it only reads the buffer. find() splits the wanted text into
 * one UTF-8 character per cell and compares cell symbols left to right, top to bottom. shows()
 * uses find() and then has_look() to return a gtest AssertionResult that names the first cell
 * whose colours or boldness differ. The named Look constants at the end are the styles tests
 * compare against.
 */
#pragma once

// Renders an App into an in-memory screen and finds texts and their styles on it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "render.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "term/unicode.hpp"

namespace kestrel::testing::render_test {

// A cell coordinate: x is the column and y the row, both counted from the buffer's top-left
// corner.
struct CellPos {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

// The look of a run of cells: every cell of it must carry exactly this.
struct Look {
    // With the defaults (Reset foreground, Reset background, not bold), a Look matches only
    // unstyled cells.
    term::Color fg = term::Color::Reset;
    term::Color bg = term::Color::Reset;
    bool bold = false;
};

class Screen {
  public:
    // The app is rendered once, here. Changes made to the app afterwards do not appear on this
    // Screen, so a test needs a new Screen to see them.
    Screen(tui::App& app, std::uint16_t width = 120, std::uint16_t height = 30)
        : buf_(term::Rect{0, 0, width, height}) {
        term::Frame frame(buf_);
        tui::render(frame, app);
    }

    const term::Buffer& buffer() const { return buf_; }
    std::uint16_t width() const { return buf_.area().width; }
    std::uint16_t height() const { return buf_.area().height; }
    std::string row(std::uint16_t y) const { return buf_.row_text(y); }
    const term::Cell& at(std::uint16_t x, std::uint16_t y) const { return buf_.at(x, y); }

    // Where `text` first appears: in row `row` (from column `from_x`) when given, else anywhere,
    // scanning rows from the top, cell by cell.
    std::optional<CellPos> find(std::string_view text, std::optional<std::uint16_t> row = {},
                                std::uint16_t from_x = 0) const {
        // Each needle entry is one code point and is compared against one cell's symbol, so the
        // match length is counted in cells, not bytes.
        const auto needle = split(text);
        const std::uint16_t first = row ? *row : 0;
        // With a row given, only that row is scanned; the int result of *row + 1 is cast back to
        // the coordinate type.
        const std::uint16_t end = row ? static_cast<std::uint16_t>(*row + 1) : height();
        for (std::uint16_t y = first; y < end && y < height(); ++y) {
            // The bound stops the scan where the text would run past the right edge. from_x
            // applies to every scanned row, not just the first. An empty text matches at (from_x,
            // first row).
            for (std::uint16_t x = from_x; x + needle.size() <= width(); ++x) {
                bool match = true;
                for (std::size_t i = 0; i < needle.size() && match; ++i) {
                    match = buf_.at(static_cast<std::uint16_t>(x + i), y).symbol == needle[i];
                }
                if (match) return CellPos{x, y};
            }
        }
        return std::nullopt;
    }
    // Searches the whole screen from column 0, taking the first occurrence.
    bool contains(std::string_view text) const { return find(text).has_value(); }

    // Whether `text` is on screen (in `row` when given) with every one of its cells in `look`.
    ::testing::AssertionResult shows(std::string_view text, Look look,
                                     std::optional<std::uint16_t> row = {},
                                     std::uint16_t from_x = 0) const {
        const auto pos = find(text, row, from_x);
        if (!pos) return ::testing::AssertionFailure() << "\"" << text << "\" not on screen";
        // The cell count comes from split, so a multi-byte character such as "▌" counts as one
        // cell.
        return has_look(*pos, split(text).size(), look, text);
    }

    ::testing::AssertionResult has_look(CellPos pos, std::size_t cells, Look look,
                                        std::string_view what = "") const {
        // Every cell must match foreground, background and bold exactly. The first mismatch fails
        // with its index and coordinates, and colours are printed as their integer values.
        for (std::size_t i = 0; i < cells; ++i) {
            const auto& c = buf_.at(static_cast<std::uint16_t>(pos.x + i), pos.y);
            if (c.fg != look.fg || c.bg != look.bg || c.bold != look.bold) {
                return ::testing::AssertionFailure()
                       << "\"" << what << "\" cell " << i << " at (" << pos.x + i << "," << pos.y
                       << ") has fg " << int(c.fg) << " bg " << int(c.bg) << " bold " << c.bold
                       << "; wanted fg " << int(look.fg) << " bg " << int(look.bg) << " bold "
                       << look.bold;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The characters of `text`, one per cell.
    static std::vector<std::string> split(std::string_view text) {
        std::vector<std::string> out;
        while (!text.empty()) {
            const auto cp = term::decode_utf8(text);
            out.emplace_back(text.substr(0, cp.length));
            text.remove_prefix(cp.length);
        }
        return out;
    }

  private:
    term::Buffer buf_;
};

// Named looks used by rendering tests; fields left out keep the Reset/not-bold defaults, so kLabel
// is gray text on the default background.
inline constexpr Look kLabel{term::Color::Gray};
inline constexpr Look kDim{term::Color::DarkGray};
inline constexpr Look kValue{term::Color::White};
inline constexpr Look kStrong{term::Color::White, term::Color::Reset, true};
inline constexpr Look kRowHighlight{term::Color::White, term::Color::Blue, true};
inline constexpr Look kSelectedToggle{term::Color::Black, term::Color::Cyan, true};
inline constexpr Look kFocusedField{term::Color::Black, term::Color::White, true};

}  // namespace kestrel::testing::render_test
