#pragma once

// Terminal input as the fuzz targets read it: key by key through the real decoder, checking on
// the way that the decoder never reads past the bytes it was given and always makes progress.

#include <optional>
#include <string_view>

#include "term/keys.hpp"

namespace kestrel::fuzz {

// Decodes and consumes the next key of `input` (not empty); absent for bytes that mean no key.
std::optional<term::KeyEvent> next_key(std::string_view& input);

}  // namespace kestrel::fuzz
