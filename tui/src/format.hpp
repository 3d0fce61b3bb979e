#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/config.hpp"
#include "kestrel/types.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

// Texts, colours and figures the screen shows, kept free of drawing so they can be checked alone.
namespace kestrel::tui {

inline constexpr std::string_view kVersionText = "0.9.114 (ec5463a5)";

// Styles shared by every part of the screen.
namespace styles {
inline constexpr term::Style kLabel = term::fg(term::Color::Gray);
inline constexpr term::Style kDim = term::fg(term::Color::DarkGray);
inline constexpr term::Style kValue = term::fg(term::Color::White);
inline constexpr term::Style kStrong = term::fg(term::Color::White).with_bold();
inline constexpr term::Style kHeaderCell = term::fg(term::Color::Yellow).with_bold();
inline constexpr term::Style kRowHighlight =
    term::fg(term::Color::White).with_bg(term::Color::Blue).with_bold();
inline constexpr term::Style kSelectedToggle =
    term::fg(term::Color::Black).with_bg(term::Color::Cyan).with_bold();
inline constexpr term::Style kFocusedField =
    term::fg(term::Color::Black).with_bg(term::Color::White).with_bold();
inline constexpr term::Style kFocusedBorder = term::fg(term::Color::Cyan);
inline constexpr term::Style kUnfocusedBorder = term::fg(term::Color::Gray);
}  // namespace styles

// Two decimals, or "--" when absent.
std::string fmt(std::optional<double> value);

// Texts for the rows drawn on every pass are formatted into a buffer the caller keeps (no
// allocation); each returns the text, valid until the buffer is used again.
using TextBuffer = fmt::memory_buffer;
// `fmt` of the value.
std::string_view fmt(TextBuffer& out, std::optional<double> value);
// A quantity: one decimal.
std::string_view quantity_text(TextBuffer& out, double quantity);

struct ColoredText {
    std::string text;
    term::Color color = term::Color::Reset;
    bool operator==(const ColoredText&) const = default;
};

// `fmt` of the value in Green from 0 up, Red below 0 (and for NaN), DarkGray when absent.
ColoredText fmt_colored(std::optional<double> value);

// A rectangle of at most `width` × `height` centred in `area` (halves rounded down).
term::Rect popup_rect(std::uint16_t width, std::uint16_t height, term::Rect area);

// Whether an order status is final: filled, completed, cancelled, rejected or expired.
bool is_terminal_status(const std::optional<std::string>& status);

// The session-order key: the order chain id when present, else the order id; absent when the
// chosen value is absent or empty.
std::optional<std::string> session_order_key(const Order& order);

// The text the orders are sorted by: transactionTime, else issueTime, else empty.
std::string_view order_time_key(const Order& order);

// The Time column: the order's time, cut to its time of day when it is a full ISO 8601 text.
std::string_view order_time_text(const Order& order);

// A quantity as a whole number: truncated toward zero, saturating, NaN as 0.
std::int64_t whole_number(double value);

// One hotkey as the legend lists it, e.g. "C-S-B:buy×2".
std::string hotkey_legend_entry(const HotkeyBinding& binding);

// The P&L cell of an order whose figure is known: "+12.00" in Green or "-3.50" in Red.
ColoredText pnl_text(double pnl);
// The same text into `out`, and its colour.
term::Color pnl_text(TextBuffer& out, double pnl);

// The status as the status line shows it: one line (line breaks and other control characters
// become blanks) of at most `max_chars` characters, cut with "…".
std::string status_line_text(std::string_view status, std::size_t max_chars = 240);

// A configuration-editor text field: the value with a cursor when it has the focus, else the
// value padded to 42 columns.
term::Span config_field_span(std::string_view value, int index, int focused_index);

}  // namespace kestrel::tui
