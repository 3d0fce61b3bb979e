#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages.hpp"

namespace kestrel::dxtrade {

// What one text frame of the push channel carried: the connection's tracking id when the frame
// announced one, and every envelope that decoded, in frame order.
struct AtmosphereFrame {
    std::optional<std::string> tracking_id;
    // The heartbeat interval the platform announced right after the tracking id, in ms.
    std::optional<long> heartbeat_ms;
    std::vector<DxTradeMessage> messages;
};

// Reads one text frame message by message, each by its size prefix (counted in UTF-16 code units):
// the tracking id and JSON envelopes. Frames without sizes are read part by part. Never fails:
// parts that do not decode are skipped (with a diagnostic line when debugging is on).
AtmosphereFrame parse_atmosphere_frame(std::string_view frame);
// The same into `into`, whose earlier messages are written over (and the rest dropped): a reader
// that keeps one `AtmosphereFrame` for every frame reuses their storage instead of allocating it
// per frame.
void parse_atmosphere_frame(std::string_view frame, AtmosphereFrame& into);

}  // namespace kestrel::dxtrade
