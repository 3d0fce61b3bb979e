/*
 * Builds the text frames of the push channel: a length prefix counted in UTF-16 code units, the
 * opening protocol line, and JSON envelopes formatted around parts that are already serialized.
 */
#include "atmosphere.hpp"

#include <fmt/format.h>

namespace kestrel::sim::dxtrade::atmosphere {

std::size_t message_length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        // Only lead bytes are counted; a lead byte of 0xF0 or above counts two units. Example:
        // "a€😀" is 1+3+4 bytes and counts 1+1+2 = 4.
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        // Four-byte sequences are outside the basic plane: a surrogate pair in UTF-16.
        units += (byte >= 0xF0) ? 2 : 1;
    }
    return units;
}

std::string frame(std::string_view message, bool track_size) {
    if (!track_size) return std::string(message);
    return fmt::format("{}|{}", message_length(message), message);
}

std::string protocol_message(std::string_view tracking_id, long heartbeat_interval_ms) {
    return fmt::format("{}|{}|{}|", tracking_id, heartbeat_interval_ms, kHeartbeatPadding);
}

std::string envelope(std::string_view type, std::string_view account_id_json,
                     std::string_view body_json) {
    if (account_id_json.empty()) {
        // Doubled braces are literal braces in fmt; body_json is inserted raw, so it must already
        // be valid JSON.
        return fmt::format(R"({{"type":"{}","body":{}}})", type, body_json);
    }
    return fmt::format(R"({{"type":"{}","accountId":{},"body":{}}})", type, account_id_json,
                       body_json);
}

}  // namespace kestrel::sim::dxtrade::atmosphere
