// TWS API socket stream through the frame reader and the message decoder alone, without the
// screen, so the fuzzer explores the decoder at thousands of inputs a second. fuzz_tws runs the
// same inputs through to the status line.
//
// Input: see fuzz::tws_input.

#include <cstddef>
#include <cstdint>

#include "inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto input = kestrel::fuzz::tws_input(data, size)) {
        kestrel::fuzz::decode_tws_stream(*input, [](const tws::Result<tws::Message>&) {});
    }
    return 0;
}
