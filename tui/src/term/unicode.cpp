/*
 * Decodes UTF-8 one code point at a time, encodes code points back to UTF-8, and measures how many
 * terminal columns text takes. A malformed lead byte, a short or broken sequence, an overlong
 * form, a surrogate or a value past U+10FFFF each decode as U+FFFD and consume one byte, so
 * decoding resumes at the next byte. text_width walks the text with decode_utf8, advancing by each
 * length and summing char_width.
 */
#include "term/unicode.hpp"

namespace kestrel::term {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The caller must pass non-empty text, because the first byte is read unchecked.
CodePoint decode_utf8(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t value = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        // A lone continuation byte (10xxxxxx) or a byte 0xF8 and above is not a valid lead.
        return {kReplacement, 1};
    }
    // A sequence cut off by the end of the text gives U+FFFD.
    if (text.size() < len) return {kReplacement, 1};
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!is_continuation(b)) return {kReplacement, 1};
        // For example, "é" (C3 A9): 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past the Unicode range are malformed.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        // Only one byte is taken, so the following byte is tried as a new lead.
        return {kReplacement, 1};
    }
    return {value, len};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, U+00E9: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int char_width(char32_t c) {
    // The East Asian wide and full-width blocks, plus the emoji planes terminals draw two wide.
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const auto cp = decode_utf8(text);
        width += static_cast<std::size_t>(char_width(cp.value));
        // Each length is at least 1, so the loop always ends.
        text.remove_prefix(cp.length);
    }
    return width;
}

}  // namespace kestrel::term
