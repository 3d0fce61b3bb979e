/*
 * Parses order ids and decimals from text strictly, refusing any trailing characters, and builds
 * the connect failure message with a hint chosen from words found in the error text.
 */
#include "texts.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace kestrel::ibkr {

std::optional<int32_t> parse_order_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Only one sign is allowed: "+5" and "-5" parse, but "+-5" and "--5" do not, since from_chars
    // would otherwise read the second sign itself.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    // Read the magnitude wide so "-2147483648" fits and one more does not.
    int64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, ec] = std::from_chars(digits.data(), end, magnitude);
    if (ec != std::errc() || stop != end) return std::nullopt;
    const int64_t value = negative ? -magnitude : magnitude;
    // The range is checked after the sign is applied, so 2147483648 fails but -2147483648 gives
    // INT32_MIN.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<double> parse_decimal(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // Infinity, NaN and out-of-range values such as 1e999 are refused; from_chars reports the last
    // as an out-of-range error.
    if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string_view connect_failure_hint(std::string_view error) {
    if (error.find("fill whole buffer") != std::string_view::npos ||
        error.find("connection reset") != std::string_view::npos) {
        return " — TWS/Gateway may have rejected the connection (duplicate client_id, or "
               "handshake failed). Check that TWS is running and API connections are enabled.";
    }
    if (error.find("Connection refused") != std::string_view::npos ||
        error.find("No connection") != std::string_view::npos) {
        return " — is TWS/Gateway running and accepting API connections?";
    }
    // When no known words appear, the hint is empty and the message ends with the error itself.
    return {};
}

std::string connect_failure_text(const std::string& address, int32_t client_id,
                                 const std::string& error) {
    return fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                       client_id, error, connect_failure_hint(error));
}

}  // namespace kestrel::ibkr
