#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::tui {

// Text editing shared by the popup forms.

// `text` without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

// Appends one typed character, encoded as UTF-8.
void append_char(std::string& text, char32_t ch);

// Removes the last character (a whole UTF-8 sequence), if any.
void pop_char(std::string& text);

// The whole text read as a decimal number; absent when anything is left over or it is out of range.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace kestrel::tui
