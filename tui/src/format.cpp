/*
 * Formatting helpers for the screen: prices, quantities and profit or loss, popup placement, order
 * status and time keys, hotkey legend entries, settings form fields, and truncated status lines.
 * Overloads that take a TextBuffer clear it, write into it and return a view into it. Such a view
 * is valid only until that buffer is next written. The other overloads use a buffer of their own
 * and return an owning string or ColoredText.
 */
#include "format.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace kestrel::tui {

std::string fmt(std::optional<double> value) {
    TextBuffer out;
    return std::string(fmt(out, value));
}

std::string_view fmt(TextBuffer& out, std::optional<double> value) {
    // A missing value returns a literal and leaves the buffer untouched.
    if (!value) return "--";
    out.clear();
    // Compiled format: every visible figure goes through here on every pass.
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.2f}"), *value);
    return {out.data(), out.size()};
}

std::string_view quantity_text(TextBuffer& out, double quantity) {
    out.clear();
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.1f}"), quantity);
    return {out.data(), out.size()};
}

ColoredText fmt_colored(std::optional<double> value) {
    if (!value) return {fmt(value), term::Color::DarkGray};
    // NaN compares false, so it lands on Red.
    return {fmt(value), *value >= 0 ? term::Color::Green : term::Color::Red};
}

// The size is clamped to the area first, so the subtraction cannot wrap: a width of 50 in an
// 80-wide area starting at x 0 gives x = 15.
term::Rect popup_rect(std::uint16_t width, std::uint16_t height, term::Rect area) {
    const std::uint16_t w = std::min(width, area.width);
    const std::uint16_t h = std::min(height, area.height);
    return term::Rect{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                      static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

// The match is exact and case-sensitive; both spellings of cancelled are listed.
bool is_terminal_status(const std::optional<std::string>& status) {
    static constexpr std::array<std::string_view, 6> kTerminal = {
        "FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"};
    return status && std::find(kTerminal.begin(), kTerminal.end(), *status) != kTerminal.end();
}

// The chain id is preferred, so that versions of one order share a key. A chain id that is present
// but empty gives nullopt without falling back to orderId.
std::optional<std::string> session_order_key(const Order& order) {
    const auto& chosen = order.orderChainId ? order.orderChainId : order.orderId;
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

std::string_view order_time_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    return {};
}

std::string_view order_time_text(const Order& order) {
    const std::string_view time = order.transactionTime ? *order.transactionTime
                                  : order.issueTime     ? *order.issueTime
                                                        : std::string_view("--");
    // "2024-05-06T14:03:22.123Z" -> "14:03:22"
    if (time.size() >= 19) return time.substr(11, 8);
    return time;
}

// Truncates toward zero (2.9 gives 2, -2.9 gives -2), treats NaN as 0 and saturates at the int64_t
// limits.
std::int64_t whole_number(double value) {
    if (std::isnan(value)) return 0;
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    // 2^63 is exactly representable; anything at or above it saturates.
    if (value >= 9223372036854775808.0) return hi;
    // The lower limit -2^63 converts to double exactly, so values at or below it saturate.
    if (value <= static_cast<double>(lo)) return lo;
    return static_cast<std::int64_t>(value);
}

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again; "Shift+Alt+X" becomes "S-M-X".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

std::string hotkey_action_label(const HotkeyBinding& binding) {
    // A binding without a quantity shows a quantity of 1.
    const auto quantity = [&] { return whole_number(binding.quantity.value_or(1.0)); };
    if (binding.action == "limit_buy") return fmt::format("buy×{}", quantity());
    if (binding.action == "limit_sell") return fmt::format("sell×{}", quantity());
    if (binding.action == "close_half") return "½close";
    if (binding.action == "close_position") return "close";
    // Actions not listed here are shown by their raw name.
    return binding.action;
}

}  // namespace

std::string hotkey_legend_entry(const HotkeyBinding& binding) {
    std::string key = binding.key;
    replace_all(key, "Shift+", "S-");
    replace_all(key, "Alt+", "M-");
    replace_all(key, "Ctrl+", "C-");
    return fmt::format("{}:{}", key, hotkey_action_label(binding));
}

ColoredText pnl_text(double pnl) {
    TextBuffer out;
    const term::Color color = pnl_text(out, pnl);
    return {fmt::to_string(out), color};
}

term::Color pnl_text(TextBuffer& out, double pnl) {
    out.clear();
    // Zero counts as a gain and is shown as "+0.00" in green.
    if (pnl >= 0) {
        fmt::format_to(std::back_inserter(out), FMT_COMPILE("+{:.2f}"), pnl);
        return term::Color::Green;
    }
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.2f}"), pnl);
    return term::Color::Red;
}

// The focused field shows a cursor block and no padding; the other fields are padded to 42 columns
// so their values line up.
term::Span config_field_span(std::string_view value, int index, int focused_index) {
    if (index == focused_index) return {fmt::format("{}▌", value), styles::kFocusedField};
    return {fmt::format("{:<42}", value), styles::kValue};
}

// Counts characters by their UTF-8 lead bytes and turns control bytes into spaces. With max_chars
// 5, "abcdefg" gives "abcde…", because the count reaches 6 at 'f' and the loop stops there.
std::string status_line_text(std::string_view status, std::size_t max_chars) {
    std::string line;
    line.reserve(std::min(status.size(), max_chars * 4));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < status.size(); ++i) {
        const auto byte = static_cast<unsigned char>(status[i]);
        const bool starts_char = (byte & 0xC0) != 0x80;
        if (starts_char && ++chars > max_chars) {
            line += "…";
            break;
        }
        line.push_back(byte < 0x20 || byte == 0x7f ? ' ' : status[i]);
    }
    return line;
}

}  // namespace kestrel::tui
