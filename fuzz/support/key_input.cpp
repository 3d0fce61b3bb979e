#include "key_input.hpp"

#include "inputs.hpp"

namespace kestrel::fuzz {

std::optional<term::KeyEvent> next_key(std::string_view& input) {
    // A read that ended inside a sequence waits for more; it never consumes beyond the input.
    const term::DecodedKey partial = term::decode_key(input, true);
    expect(partial.consumed <= input.size(), "key decoder consumed past the input");
    const term::DecodedKey decoded = term::decode_key(input, false);
    expect(decoded.consumed > 0 && decoded.consumed <= input.size(),
           "key decoder made no progress at the end of the input", input);
    input.remove_prefix(decoded.consumed);
    return decoded.key;
}

}  // namespace kestrel::fuzz
