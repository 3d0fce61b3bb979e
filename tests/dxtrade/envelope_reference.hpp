#pragma once

// The push decoder read through a parsed document only: a frame part into an envelope of compact
// JSON texts, then the envelope into a message. The program reads the hot types with the scanner
// and falls back to the document; tests compare both with this plain reading.

#include <string>
#include <string_view>

#include "../../core/src/dxtrade/messages.hpp"
#include "../../core/src/dxtrade/messages_wire.hpp"

namespace kestrel::dxtrade {

// One JSON part of a push frame, before its body is interpreted.
struct WsEnvelope {
    std::string type;
    RawJson account_id{"null"};  // compact JSON text of "accountId"; "null" when absent
    RawJson body{"null"};        // compact JSON text of "body"; "null" when absent
    bool operator==(const WsEnvelope&) const = default;
};

// Reads one envelope from the text of a frame part: one JSON object with a text "type"; white
// space around it is allowed, anything else after it is an error (kind Json, the parser's text).
inline Result<WsEnvelope> decode_envelope(std::string_view part) {
    JsonValue root;
    if (auto err = push_parser().parse(part.data(), part.size()).get(root);
        err != simdjson::SUCCESS) {
        return std::unexpected(Error::json(simdjson::error_message(err)));
    }
    auto view = envelope_view(root);
    if (!view) return std::unexpected(std::move(view.error()));
    return WsEnvelope{std::string(view->type), RawJson{compact_json(view->account_id)},
                      RawJson{compact_json(view->body)}};
}

// Interprets the envelope's body by its type. Never fails: a body that does not decode gives
// UnhandledMessage (and a diagnostic line when debugging is on).
inline DxTradeMessage into_message(WsEnvelope envelope) {
    // The envelope's pieces are compact JSON written by `decode_envelope`; anything else that does
    // not parse is kept whole as an unhandled message.
    auto& parser = push_parser();
    JsonValue account_id;
    std::string account_text;
    if (parser.parse(envelope.account_id.text).get(account_id) == simdjson::SUCCESS) {
        account_text = value_to_string(account_id);
    }
    JsonValue body;
    if (parser.parse(envelope.body.text).get(body) != simdjson::SUCCESS) {
        return UnhandledMessage{std::move(envelope.type), std::move(envelope.body)};
    }
    return message_from_json(envelope.type, std::move(account_text), body);
}

}  // namespace kestrel::dxtrade
