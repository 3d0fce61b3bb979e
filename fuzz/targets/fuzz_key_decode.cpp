// The terminal key decoder alone, without the key handlers and the screen, so the fuzzer explores
// it at thousands of inputs a second. fuzz_keys runs the same bytes through every mode's handlers.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "key_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) (void)kestrel::fuzz::next_key(input);
    return 0;
}
