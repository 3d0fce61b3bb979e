/*
 * Shared helpers for reading the push stream's JSON with simdjson's DOM: a per-thread parser, the
 * envelope split into type, accountId and body, type-checked member readers that treat null as
 * absent, and the fallbacks that turn a failed body into an UnhandledMessage. Values and
 * string_views returned here point into the parser's document, so they stay valid only until that
 * thread's parser parses again.
 */
#include "kestrel/debug.hpp"
#include "messages_wire.hpp"

namespace kestrel::dxtrade {

using simdjson::dom::element_type;

simdjson::dom::parser& push_parser() {
    // thread_local gives each thread its own parser, whose buffers are reused across messages and
    // never shared between threads.
    thread_local simdjson::dom::parser parser;
    return parser;
}

std::string compact_json(const std::optional<JsonValue>& value) {
    // An absent value prints as null, the same text a JSON null would give.
    return value ? simdjson::minify(*value) : std::string("null");
}

std::string value_to_string(JsonValue value) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return {};
        case element_type::STRING:
            // Strings give their raw text without quotes, so "abc" becomes abc while 1.5 stays
            // 1.5.
            return std::string(value.get_string().value_unsafe());
        default:
            return simdjson::minify(value);
    }
}

std::string value_to_string(const std::optional<JsonValue>& value) {
    return value ? value_to_string(*value) : std::string();
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    // Counts lead bytes only: for "héllo" and max_chars 2, h and the é lead byte are counted, the
    // é continuation byte is skipped, and l at byte 3 stops the walk, giving "hé" in three bytes.
    // With max_chars 0, any non-empty text gives "".
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character already counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

Result<JsonObject> wire_object(JsonValue value, std::string_view what) {
    JsonObject obj;
    if (value.get_object().get(obj) != simdjson::SUCCESS) {
        return std::unexpected(Error::json(fmt::format("invalid type: expected {} object, found {}",
                                                       what, simdjson::minify(value))));
    }
    return obj;
}

Result<JsonObject> wire_object(const Body& body, std::string_view what) {
    // An absent body is reported as "found null", just like a JSON null.
    if (!body) {
        return std::unexpected(
            Error::json(fmt::format("invalid type: expected {} object, found null", what)));
    }
    return wire_object(*body, what);
}

Error expected_array(const Body& body) {
    return Error::json(
        fmt::format("invalid type: expected an array, found {}", compact_json(body)));
}

Error missing_field(std::string_view key) {
    return Error::json(fmt::format("missing field `{}`", key));
}

std::optional<JsonValue> present_member(JsonObject obj, std::string_view key) {
    JsonValue v;
    // A member set to null is reported as missing, so callers treat both alike.
    if (obj.at_key(key).get(v) != simdjson::SUCCESS || v.type() == element_type::NULL_VALUE) {
        return std::nullopt;
    }
    return v;
}

Error wrong_type(std::string_view key, std::string_view expected, JsonValue value) {
    return Error::json(fmt::format("invalid type for `{}`: expected {}, found {}", key, expected,
                                   simdjson::minify(value)));
}

Result<std::optional<std::string_view>> text_value(std::string_view key, JsonValue value) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return std::optional<std::string_view>{};
        case element_type::STRING:
            return std::optional<std::string_view>(value.get_string().value_unsafe());
        default:
            return std::unexpected(wrong_type(key, "a string", value));
    }
}

Result<std::optional<double>> number_value(std::string_view key, JsonValue value) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return std::optional<double>{};
        case element_type::INT64:
            // Integers are converted to double, so values beyond 2^53 round to the nearest
            // representable double.
            return std::optional<double>(static_cast<double>(value.get_int64().value_unsafe()));
        case element_type::UINT64:
            return std::optional<double>(static_cast<double>(value.get_uint64().value_unsafe()));
        case element_type::DOUBLE:
            return std::optional<double>(value.get_double().value_unsafe());
        default:
            return std::unexpected(wrong_type(key, "a number", value));
    }
}

Result<std::optional<int64_t>> integer_value(std::string_view key, JsonValue value) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return std::optional<int64_t>{};
        // Only INT64 counts: 5.0 and integers above the int64 range (UINT64) are wrong-type
        // errors.
        case element_type::INT64:
            return std::optional<int64_t>(value.get_int64().value_unsafe());
        default:
            return std::unexpected(wrong_type(key, "an integer", value));
    }
}

Result<EnvelopeView> envelope_view(JsonValue root) {
    auto obj = wire_object(root, "an envelope");
    if (!obj) return std::unexpected(std::move(obj.error()));
    // One pass over the members; the first of a repeated member counts.
    EnvelopeView view;
    std::optional<JsonValue> type;
    for (auto [key, value] : *obj) {
        if (key == "type") {
            if (!type) type = value;
        } else if (key == "accountId") {
            if (!view.account_id) view.account_id = value;
        } else if (key == "body") {
            if (!view.body) view.body = value;
        }
    }
    // Only type is required; accountId and body may be missing and then stay unset.
    if (!type) return std::unexpected(missing_field("type"));
    // view.type points into the parsed document, not into a copy.
    if (type->get_string().get(view.type) != simdjson::SUCCESS) {
        return std::unexpected(wrong_type("type", "a string", *type));
    }
    return view;
}

DxTradeMessage unhandled(std::string_view type, Body body) {
    return UnhandledMessage{std::string(type), RawJson{compact_json(body)}};
}

DxTradeMessage failed_body(std::string_view type, Body body, std::string_view what,
                           const Error& error) {
    // The logged text names the part that failed, such as "ACCOUNTS body", followed by the
    // reader's error.
    debug_line("[ws] Failed to parse {}: {}", what, error.text);
    return unhandled(type, body);
}

}  // namespace kestrel::dxtrade
