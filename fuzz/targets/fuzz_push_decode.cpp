// Push channel decoders alone: frame splitting, message decoding and the events they make, without
// the application state, the main loop and the screen around them, so the fuzzer explores the
// decoders at thousands of inputs a second. fuzz_push runs the same inputs end to end.
//
// Input: see fuzz::split_frames.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/frames.hpp"
#include "inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Kept across frames, as the push reader keeps them.
    dxtrade::AtmosphereFrame frame;
    std::vector<BrokerEvent> events;
    for (std::string_view text : fuzz::split_frames(input)) {
        dxtrade::parse_atmosphere_frame(text, frame);
        for (dxtrade::DxTradeMessage& message : frame.messages) {
            events.clear();
            dxtrade::into_broker_events(std::move(message), events);
        }
    }
    return 0;
}
