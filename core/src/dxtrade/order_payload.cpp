/*
 * Builds the JSON bodies of order placement and position close requests, and the random ids they
 * carry. `random_uuid_bytes` draws version-4 UUID bytes from a per-thread `std::random_device`;
 * these bytes are either formatted as UUID text or reduced to a number from 1000 to 9999 for
 * `gwt_request_id`. `order_payload_json` uses `nlohmann::json`, whose members come out sorted by
 * name, while `close_position_json` uses `ordered_json` to keep the order of insertion. A JSON
 * exception during building or dumping is turned into an error text instead of escaping.
 */
#include "order_payload.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>

namespace kestrel::dxtrade {

namespace {

using Uuid = std::array<unsigned char, 16>;

// Four 32-bit draws fill the 16 bytes, each word split low byte first.
Uuid random_uuid_bytes() {
    static thread_local std::random_device device;
    Uuid bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = device();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    // Sets the version nibble to 4 and the two top variant bits to 10, as a version-4 UUID
    // requires.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string uuid_text(const Uuid& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

// The UUID read as an unsigned 128-bit big-endian number, modulo 9000.
unsigned uuid_mod_9000(const Uuid& bytes) {
    unsigned rest = 0;
    // Horner's rule reduced at each step: `rest` stays below 9000, so `rest * 256 + b` is at most
    // 2,303,999 and never overflows `unsigned`.
    for (unsigned char b : bytes) rest = (rest * 256 + b) % 9000;
    return rest;
}

// Whole decimal integers only, with one optional sign: "+12" gives 12 and "-7" gives -7, while "",
// "-", "12a", "1.0" and out-of-range values give nothing.
std::optional<int64_t> whole_i64(const std::string& text) {
    // from_chars reads an optional "-" itself; a "+" is ours to skip.
    std::string_view number = text;
    bool plus = number.starts_with('+');
    if (plus) number.remove_prefix(1);
    // With a "+" already skipped, a "-" stays among the digits and fails the check, so "+-5" is
    // refused.
    std::string_view digits = !plus && number.starts_with('-') ? number.substr(1) : number;
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Whole, non-zero quantities go out as integers (saturated to the 64-bit range); anything else
// as a number with fraction, NaN as null.
nlohmann::json signed_quantity(const std::string& side, double quantity) {
    // The sign comes only from the side: SELL with 3 or -3 gives -3, and any other side with -3
    // gives 3.
    double value = std::fabs(quantity);
    if (side == "SELL") value = -value;
    // Zero is not treated as whole and goes out as 0.0; an infinity counts as whole and saturates
    // below. For example, 2.5 stays 2.5 and 10.0 becomes the integer 10.
    bool whole = value != 0 && (std::isinf(value) || std::trunc(value) == value);
    if (!whole) return value;  // NaN is written as null
    // As a double this literal rounds to 2^63, so `>=` catches every value whose cast to int64_t
    // would overflow.
    constexpr double kMax = 9223372036854775807.0;
    if (value >= kMax) return std::numeric_limits<int64_t>::max();
    if (value <= -kMax) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace

std::string random_uuid() { return uuid_text(random_uuid_bytes()); }

std::string gwt_request_id(const std::string& suffix) {
    // Adding 1000 maps 0..8999 onto 1000..9999.
    return fmt::format("gwt-uid-{}-{}", uuid_mod_9000(random_uuid_bytes()) + 1000, suffix);
}

std::string order_payload_json(const OrderRequest& order) {
    // Any nlohmann exception thrown here, such as one from `dump` on a string that is not valid
    // UTF-8, is caught below.
    try {
        nlohmann::json leg{
            {"positionEffect", order.position_effect.value_or("OPENING")},
            {"ratioQuantity", 1},
            {"symbol", order.symbol},
        };
        if (order.instrument_id) {
            // An instrument id that is not a whole integer is left out without an error.
            if (auto id = whole_i64(*order.instrument_id)) leg["instrumentId"] = *id;
        }
        nlohmann::json payload{
            {"accountId", order.account_id},
            {"directExchange", false},
            {"legs", nlohmann::json::array({std::move(leg)})},
            {"orderSide", order.side},
            {"orderType", order.order_type},
            {"quantity", signed_quantity(order.side, order.quantity)},
            {"requestId", order.request_id},
            {"timeInForce", order.time_in_force},
        };
        // A limit price is sent only for LIMIT and STOP_LIMIT; one given for any other order type
        // is dropped.
        bool priced = order.order_type == "LIMIT" || order.order_type == "STOP_LIMIT";
        if (priced && order.limit_price) payload["limitPrice"] = *order.limit_price;
        if (order.route) payload["route"] = *order.route;
        return payload.dump();
    } catch (const nlohmann::json::exception& e) {
        return fmt::format("<serialize error: {}>", e.what());
    }
}

std::string close_position_json(const std::optional<std::string>& account_id,
                                const std::string& position_code, const std::string& symbol,
                                const std::string& request_id) {
    try {
        // The order of insertion is what `dump` writes: accountId (left out when there is none),
        // positionCode, symbol, then positionKey before requestId.
        nlohmann::ordered_json key = nlohmann::ordered_json::object();
        if (account_id) key["accountId"] = *account_id;
        key["positionCode"] = position_code;
        key["symbol"] = symbol;
        nlohmann::ordered_json request{{"positionKey", std::move(key)}, {"requestId", request_id}};
        return request.dump();
    } catch (const nlohmann::json::exception& e) {
        return fmt::format("<serialize error: {}>", e.what());
    }
}

}  // namespace kestrel::dxtrade
