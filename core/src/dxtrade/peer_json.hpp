#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace kestrel::dxtrade {

// Deeper nesting than any platform answer has: refused while parsing, because writing such a
// document back out (error texts quote it) recurses once per level and a hostile answer of a few
// megabytes of "[" would overflow the stack.
inline constexpr int kMaxPeerJsonDepth = 64;

// Parses a JSON answer of the platform; throws a nlohmann::json::exception when it is not JSON or
// nests deeper than kMaxPeerJsonDepth.
inline nlohmann::json parse_peer_json(std::string_view text) {
    return nlohmann::json::parse(text,
                                 [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                     if (depth > kMaxPeerJsonDepth) {
                                         throw nlohmann::json::out_of_range::create(
                                             406, "JSON nested deeper than 64 levels", nullptr);
                                     }
                                     return true;
                                 });
}

}  // namespace kestrel::dxtrade
