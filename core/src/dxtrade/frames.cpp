#include "frames.hpp"

#include <algorithm>
#include <exception>

#include "kestrel/debug.hpp"
#include "messages_wire.hpp"

namespace kestrel::dxtrade {

namespace {

bool all_digits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool looks_like_tracking_id(std::string_view part) {
    return part.size() == 36 && std::all_of(part.begin(), part.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '-';
           });
}

void report_undecodable(std::string_view part, const std::string& reason) {
    if (part.starts_with('{')) {
        debug_line("[ws] Failed to parse envelope: {} | raw: {}", reason, utf8_prefix(part, 300));
    } else {
        debug_line("[ws] Non-JSON frame part ({} chars): {}", part.size(), utf8_prefix(part, 200));
    }
}

// One JSON envelope, straight from the parsed document into a message.
std::optional<DxTradeMessage> decode_part(std::string_view part) {
    if (auto message = scan_message(part)) return message;
    JsonValue root;
    if (auto err = push_parser().parse(part.data(), part.size()).get(root);
        err != simdjson::SUCCESS) {
        report_undecodable(part, simdjson::error_message(err));
        return std::nullopt;
    }
    auto envelope = envelope_view(root);
    if (!envelope) {
        report_undecodable(part, envelope.error().text);
        return std::nullopt;
    }
    if (debug_enabled()) {
        debug_line("[ws] Got message type={} accountId={}", envelope->type,
                   compact_json(envelope->account_id));
    }
    return message_from_json(envelope->type, value_to_string(envelope->account_id), envelope->body);
}

}  // namespace

AtmosphereFrame parse_atmosphere_frame(std::string_view frame) {
    AtmosphereFrame result;
    std::size_t start = 0;
    bool after_tracking_id = false;
    while (start <= frame.size()) {
        const std::size_t bar = std::min(frame.find('|', start), frame.size());
        const std::string_view part = frame.substr(start, bar - start);
        start = bar + 1;
        // Empty parts and the numbers of the framing (size prefixes, heartbeat intervals).
        if (part.empty()) continue;
        if (all_digits(part)) {
            if (after_tracking_id && part.size() < 10)
                result.heartbeat_ms = std::stol(std::string(part));
            after_tracking_id = false;
            continue;
        }
        after_tracking_id = false;
        if (!result.tracking_id && looks_like_tracking_id(part)) {
            result.tracking_id = std::string(part);
            after_tracking_id = true;
            continue;
        }
        try {
            if (auto message = decode_part(part)) result.messages.push_back(std::move(*message));
        } catch (const std::exception& e) {
            // Out of memory on an absurd part: lose that part, keep the stream.
            report_undecodable(part, e.what());
        }
    }
    return result;
}

}  // namespace kestrel::dxtrade
