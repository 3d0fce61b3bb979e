/*
 * Text helpers for the forms: trimming ASCII white space, adding and removing whole UTF-8
 * characters in a byte string, and strict parsing of decimal numbers.
 */
#include "form_text.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace kestrel::tui {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Example: U+00E9 becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9. Code points at or above
// 0x110000 are dropped without any output.
void append_char(std::string& text, char32_t ch) {
    const auto cp = static_cast<uint32_t>(ch);
    if (cp < 0x80) {
        text.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x110000) {
        text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// For "é" (0xC3 0xA9), the loop drops the continuation byte 0xA9 and the final pop_back drops the
// lead byte 0xC3.
void pop_char(std::string& text) {
    while (!text.empty() && is_continuation_byte(text.back())) text.pop_back();
    if (!text.empty()) text.pop_back();
}

// std::from_chars accepts no leading white space or '+', so callers trim first. Empty text gives
// an error and so returns nullopt, and "1.5x" is refused because ptr stops short of end.
std::optional<double> parse_decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

}  // namespace kestrel::tui
