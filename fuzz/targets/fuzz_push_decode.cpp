// Push channel decoders alone: frame splitting, message decoding and the events into the
// application state, without the main loop and the screen around them, so the fuzzer explores the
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
#include "kestrel/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Kept across frames, as the push reader keeps them.
    dxtrade::AtmosphereFrame frame;
    std::vector<BrokerEvent> events;
    AppState state;
    for (std::string_view text : fuzz::split_frames(input)) {
        dxtrade::parse_atmosphere_frame(text, frame);
        for (dxtrade::DxTradeMessage& message : frame.messages) {
            events.clear();
            dxtrade::into_broker_events(std::move(message), events);
            for (BrokerEvent& event : events) state.apply(std::move(event));
        }
    }
    return 0;
}
