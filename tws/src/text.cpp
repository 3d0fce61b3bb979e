#include "text.hpp"

#include <fmt/format.h>

#include <optional>

namespace tws::detail {

std::string printable(std::string_view text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The limit is checked before each byte, so an escaped byte can take the output up to
        // three bytes past it. "..." is added only when input bytes remain.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            // Byte 0x0a becomes the four characters \x0a; bytes 0x80 and above pass through
            // unchanged.
            out += fmt::format("\\x{:02x}", c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

namespace {

// The code unit of the escape at `at` (text[at] == '\\'), or nothing when there is none.
std::optional<unsigned> code_unit_at(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

// cp is encoded as one to four UTF-8 bytes by range. For example, 0xE9 is at least 0x80 and below
// 0x800, so it becomes C3 A9.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string unescape_unicode(std::string_view text) {
    if (text.find("\\u") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto unit = code_unit_at(text, i);
        if (!unit) {
            // A backslash that does not start a valid escape is copied as a plain byte.
            out.push_back(text[i++]);
            continue;
        }
        if (is_high_surrogate(*unit)) {
            auto low = code_unit_at(text, i + 6);
            if (low && is_low_surrogate(*low)) {
                append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
                i += 12;
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out.append(text.substr(i, 6));  // half a pair: not a character
        } else {
            append_utf8(out, *unit);
        }
        i += 6;
    }
    return out;
}

std::string capped_notice_text(std::string_view text) {
    if (text.size() <= kNoticeTextLimit) return std::string(text);
    // The cut steps back over continuation bytes (10xxxxxx), so a character straddling the limit
    // is dropped whole. text[cut] is in range because the text is longer than the limit.
    size_t cut = kNoticeTextLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

}  // namespace tws::detail
