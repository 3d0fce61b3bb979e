#pragma once

#include <string>
#include <string_view>

namespace kestrel::sim::dxtrade::atmosphere {

// The padding text the server writes as a heartbeat and announces in the protocol message.
inline constexpr std::string_view kHeartbeatPadding = "X";

// Length of a message as the framework counts it: UTF-16 code units of the text.
std::size_t message_length(std::string_view utf8);

// "<length>|<message>" when size tracking is on, the message unchanged otherwise.
std::string frame(std::string_view message, bool track_size);

// First message on a new connection: "<tracking id>|<heartbeat interval ms>|<padding>|".
std::string protocol_message(std::string_view tracking_id, long heartbeat_interval_ms);

// One push envelope {"type","accountId","body"} as compact JSON text; accountId is left out when
// account_id_json is empty, otherwise it is inserted as given (already JSON).
std::string envelope(std::string_view type, std::string_view account_id_json,
                     std::string_view body_json);

}  // namespace kestrel::sim::dxtrade::atmosphere
