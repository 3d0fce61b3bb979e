/*
 * Decodes strict UTF-8 one character at a time and validates a whole string by stepping that
 * decoder through it. The lead byte picks a length of one to four bytes. Bad continuation bytes,
 * truncated sequences, overlong forms, surrogates and values above U+10FFFF are rejected.
 */
#include "utf8.hpp"

#include <cstdint>

namespace kestrel {

std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t length = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    // For example, the bytes C3 A9 give a length of 2 and cp 0x03, then (0x03<<6)|0x29 = 0xE9,
    // which is at least 0x80 and is accepted. C0 80 decodes to 0, which is below the minimum and
    // is refused as overlong.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // Since pos lies inside text, the subtraction cannot wrap.
    if (text.size() - pos < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[pos + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Utf8Char{static_cast<char32_t>(cp), length};
}

// Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = decode_utf8_at(text, i);
        if (!c) return false;
        i += c->length;
    }
    return true;
}

}  // namespace kestrel
