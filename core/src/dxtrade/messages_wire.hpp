#pragma once

// Shared by the translation units that read push bodies from parsed JSON; pulls in simdjson, so
// it stays out of the public message header.

#include <fmt/format.h>
#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/error.hpp"
#include "messages.hpp"

namespace kestrel::dxtrade {

using JsonValue = simdjson::dom::element;
using JsonObject = simdjson::dom::object;

// The body of an envelope; a missing member reads as JSON null.
using Body = std::optional<JsonValue>;

// One parser per thread for every push decoding step, so its buffers are reused frame after
// frame. Elements it hands out stay valid only until its next parse.
simdjson::dom::parser& push_parser();

// The members of an envelope object, still pointing into the parser's document.
struct EnvelopeView {
    std::string_view type;
    std::optional<JsonValue> account_id;
    Body body;
};
Result<EnvelopeView> envelope_view(JsonValue root);

// Text of a JSON value used as an id: "" for null, a string as itself, anything else as its
// compact JSON text.
std::string value_to_string(JsonValue value);
std::string value_to_string(const std::optional<JsonValue>& value);

// Compact JSON text; "null" for a missing value.
std::string compact_json(const std::optional<JsonValue>& value);

// The first `max_chars` characters of UTF-8 text, never cutting a character in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// Interprets a body by the envelope's type.
DxTradeMessage message_from_json(std::string_view type, std::string account_id, Body body);

// The body could not be read as `type` says: the diagnostic line, then an unhandled message.
// `what` names the body in the line, e.g. "ACCOUNTS body".
DxTradeMessage failed_body(std::string_view type, Body body, std::string_view what,
                           const Error& error);
DxTradeMessage unhandled(std::string_view type, Body body);

// The hot message types (quotes, trades, orders) read straight from the text of an envelope,
// without a parsed document; nothing when the text is not in the plain form the platform sends
// (the full parser then reads it), when diagnostics are on, or for any other type.
std::optional<DxTradeMessage> scan_message(std::string_view part);
// The same into `into`, which may be left half written when it gives up. When `into` holds a
// message of the type read, its list storage is reused.
bool scan_message(std::string_view part, DxTradeMessage& into);

// Whether the order lacks an instrument that its `instruments` map could name.
bool needs_instrument_name(const Order& order);
// Fills what the platform leaves out of an order (account, instrument, side, tif, times);
// values it sent are never overwritten. `first_instrument` is the smallest member name of the
// order's `instruments` map, when it has one.
void normalize_order(Order& order, const std::string& account_id,
                     std::optional<std::string_view> first_instrument);

// Decoders that have a file of their own.
DxTradeMessage decode_orders(std::string account_id, Body body);
DxTradeMessage decode_short_locate_orders(Body body);
DxTradeMessage decode_short_locate_update(std::string_view type, Body body);

Error expected_array(const Body& body);

// Reads every element of an array body with `read_one`; the first failure fails the list.
template <typename T, typename Read>
Result<std::vector<T>> read_list(const Body& body, Read&& read_one) {
    simdjson::dom::array array;
    if (!body || body->get_array().get(array) != simdjson::SUCCESS) {
        return std::unexpected(expected_array(body));
    }
    std::vector<T> list;
    list.reserve(array.size());
    for (JsonValue item : array) {
        Result<T> read = read_one(item);
        if (!read) return std::unexpected(std::move(read.error()));
        list.push_back(std::move(*read));
    }
    return list;
}

// The object a wire record must be; `what` names the record in the error.
Result<JsonObject> wire_object(JsonValue value, std::string_view what);
Result<JsonObject> wire_object(const Body& body, std::string_view what);

// A member that must be present (null counts as missing).
Error missing_field(std::string_view key);

// Readers of one member value under the wire rules: null reads as absent, any other JSON type
// than the expected one fails. `key` names the member in the error.
Result<std::optional<std::string_view>> text_value(std::string_view key, JsonValue value);
Result<std::optional<double>> number_value(std::string_view key, JsonValue value);
Result<std::optional<int64_t>> integer_value(std::string_view key, JsonValue value);

// The member when it is there and not JSON null.
std::optional<JsonValue> present_member(JsonObject obj, std::string_view key);

// Moves a fallible member reading into `target`, or returns its error from the enclosing reader.
#define KESTREL_WIRE_READ(target, call)                                         \
    do {                                                                        \
        auto wire_read_ = (call);                                               \
        if (!wire_read_) return std::unexpected(std::move(wire_read_.error())); \
        (target) = std::move(*wire_read_);                                      \
    } while (0)

}  // namespace kestrel::dxtrade
