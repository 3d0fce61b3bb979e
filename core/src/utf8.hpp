#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrel {

struct Utf8Char {
    char32_t code;
    std::size_t length;  // bytes
};

// The character that starts at `pos` (which must be inside `text`), or absent when the bytes
// there are not strict UTF-8.
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace kestrel
