#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::term {

// One decoded code point of a UTF-8 text. Malformed bytes decode as U+FFFD, one byte at a time.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes taken from the input
};

// Decodes the code point at the start of `text` (which must not be empty).
CodePoint decode_utf8(std::string_view text);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

// Columns a code point takes on screen: 2 for wide East Asian characters, 1 for everything else.
int char_width(char32_t c);

// Columns `text` takes on screen.
std::size_t text_width(std::string_view text);

}  // namespace kestrel::term
