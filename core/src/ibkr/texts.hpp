#pragma once

// Texts the connector builds from what the user or the TWS API client gave it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::ibkr {

// A signed 32-bit decimal id: an optional "+" or "-", then digits only, within range.
std::optional<int32_t> parse_order_id(std::string_view text);

// A whole decimal floating-point text and nothing else: "N/A", "", "1.5x" and non-finite values
// are no numbers.
std::optional<double> parse_decimal(std::string_view text);

// The hint that tells a refused connection from one TWS closed during the handshake, chosen from
// the client's error text; empty when the text shows neither.
std::string_view connect_failure_hint(std::string_view error);

// "Failed to connect to TWS/Gateway at {address} (client_id={id}): {error}{hint}".
std::string connect_failure_text(const std::string& address, int32_t client_id,
                                 const std::string& error);

}  // namespace kestrel::ibkr
