/*
 * Turns numbers into the text TWS writes for them, builds outgoing messages as NUL-closed fields,
 * and splits received payloads back into fields. A Message appends every field to one payload
 * string. frame() only puts the big-endian length in front when the message is sent, and
 * split_fields undoes the field layer for incoming frames.
 */
#include "fields.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace kestrel::sim::tws {
namespace {

std::string shortest(double value, std::chars_format format) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    // A failed conversion gives "0" rather than an empty field.
    if (ec != std::errc{}) return "0";
    return std::string(buffer, end);
}

}  // namespace

std::string java_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    double magnitude = std::fabs(value);
    // Fixed notation inside Java's plain range: 189.5 stays "189.5", and 100 comes back as "100"
    // and becomes "100.0". Smaller or larger magnitudes take the exponent form below.
    if (magnitude >= 1e-3 && magnitude < 1e7) {
        std::string text = shortest(value, std::chars_format::fixed);
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    // Java writes d.dddE[-]n: a mantissa with at least one decimal and no plus sign.
    std::string text = shortest(value, std::chars_format::scientific);
    auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    if (!exponent.empty() && exponent.front() == '+') exponent.erase(0, 1);
    return mantissa + "E" + exponent;
}

std::string decimal_text(double value) {
    if (!std::isfinite(value)) return "0";
    // Non-finite values and both zeros go out as "0", so a negative zero never shows as "-0".
    if (value == 0) return "0";
    return shortest(value, std::chars_format::fixed);
}

Message& Message::text(std::string_view value) {
    payload_.append(value);
    payload_.push_back('\0');
    return *this;
}

Message& Message::integer(std::int64_t value) { return text(fmt::format("{}", value)); }

std::string Message::frame() const { return frame_payload(payload_); }

std::string frame_payload(std::string_view payload) {
    // The size is cut to 32 bits. A 300-byte payload gets the prefix bytes 00 00 01 2C.
    auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back(static_cast<char>((n >> 24) & 0xff));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    out.append(payload);
    return out;
}

std::optional<std::vector<std::string_view>> split_fields(std::string_view payload) {
    // Requiring the closing NUL means find never returns npos inside the loop. A payload of one
    // NUL yields a single empty field, and "1\0a\0" yields "1" and "a".
    if (payload.empty() || payload.back() != '\0') return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < payload.size()) {
        std::size_t end = payload.find('\0', start);
        fields.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

}  // namespace kestrel::sim::tws
