/*
 * Shared helpers for the message tests. They write envelope text and decode it through the same
 * frame parser the push reader uses. On a failure they return defaults, so a test keeps running.
 * PrintTo makes failure output name the message kind.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "../../core/src/dxtrade/frames.hpp"
#include "../../core/src/dxtrade/messages.hpp"

namespace kestrel::dxtrade {

// Gtest prints a failing message by its kind instead of its bytes.
inline void PrintTo(const DxTradeMessage& message, std::ostream* os) {
    // Indexed by message.index(), so the names must follow the order of the alternatives of
    // DxTradeMessage, one name for each.
    static constexpr const char* kNames[] = {"Accounts",
                                             "AccountSwitched",
                                             "Metrics",
                                             "Orders",
                                             "Positions",
                                             "Instruments",
                                             "Quotes",
                                             "Trades",
                                             "Summaries",
                                             "ShortLocateDestinations",
                                             "ShortLocateUpdate",
                                             "ShortLocateOrders",
                                             "DefaultRoutes",
                                             "Unhandled"};
    *os << kNames[message.index()];
    // Only an unhandled message also shows its type and its raw body text.
    if (auto* u = std::get_if<UnhandledMessage>(&message))
        *os << "{" << u->type << ", " << u->body.text << "}";
}

// An envelope with the given members, as the platform writes one.
inline std::string envelope(std::string_view type, std::string_view body,
                            std::string_view account_id = "") {
    // The arguments are pasted in unescaped, so type must be plain text and body must be valid
    // JSON.
    std::string out = "{\"type\":\"" + std::string(type) + "\"";
    // account_id goes in as raw JSON: a string id must carry its own quotes, 12345 is sent as a
    // number, and an empty value leaves the member out.
    if (!account_id.empty()) out += ",\"accountId\":" + std::string(account_id);
    out += ",\"body\":" + std::string(body) + "}";
    return out;
}

// Decodes one envelope the way the push reader does; the test fails unless exactly one message
// comes out.
inline DxTradeMessage decode_one(const std::string& json) {
    // The JSON is wrapped as a length-prefixed part, its byte count followed by a bar, like the
    // parts of the first frame in the diagnostics test.
    AtmosphereFrame frame = parse_atmosphere_frame(std::to_string(json.size()) + "|" + json);
    if (frame.messages.size() != 1) {
        ADD_FAILURE() << "expected one message from " << json << ", got " << frame.messages.size();
        // A placeholder, returned after the failure so the caller can go on.
        return UnhandledMessage{"<none>", RawJson{"null"}};
    }
    return std::move(frame.messages.front());
}

template <typename M>
M decode_as(const std::string& json) {
    DxTradeMessage message = decode_one(json);
    if (auto* m = std::get_if<M>(&message)) return std::move(*m);
    ADD_FAILURE() << "unexpected message kind " << ::testing::PrintToString(message) << " from "
                  << json;
    return M{};
}

}  // namespace kestrel::dxtrade
