#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The field layer of the TWS API socket protocol: after the handshake every message either way is
// a 4-byte big-endian length and then text fields, each closed by a NUL (the last one too).
namespace kestrel::sim::tws {

// What TWS writes for a number that has no value.
inline constexpr std::string_view kUnsetDouble = "1.7976931348623157E308";
inline constexpr std::string_view kUnsetInt = "2147483647";

// Frames larger than this are taken as garbage and end the connection.
inline constexpr std::uint32_t kMaxFrame = 16u << 20;

// A price as TWS (a Java program) spells it: "0.0", "189.5", "1.0E7".
std::string java_double(double value);
// A size or quantity: plain decimal without exponent or trailing zeros ("100", "0.5").
std::string decimal_text(double value);

// One outgoing message, built field by field.
class Message {
  public:
    explicit Message(int id) { integer(id); }

    Message& text(std::string_view value);
    Message& integer(std::int64_t value);
    Message& number(double value) { return text(java_double(value)); }
    Message& size(double value) { return text(decimal_text(value)); }
    Message& flag(bool value) { return text(value ? "1" : "0"); }
    Message& unset_double() { return text(kUnsetDouble); }
    Message& unset_int() { return text(kUnsetInt); }

    // The length prefix followed by the fields.
    std::string frame() const;

  private:
    std::string payload_;
};

// Puts the 4-byte big-endian length in front of a payload.
std::string frame_payload(std::string_view payload);

// The fields of one received payload, or nothing when it does not end with a NUL.
std::optional<std::vector<std::string_view>> split_fields(std::string_view payload);

}  // namespace kestrel::sim::tws
