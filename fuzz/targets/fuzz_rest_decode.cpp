// Answers of the DXtrade REST calls through their decoders alone, without the screen, so the
// fuzzer explores them at thousands of inputs a second. fuzz_rest shows the same answers on the
// screen.
//
// Input: see fuzz::rest_input.

#include <cstddef>
#include <cstdint>

#include "inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto input = kestrel::fuzz::rest_input(data, size)) {
        (void)kestrel::fuzz::decode_rest_answer(*input);
    }
    return 0;
}
