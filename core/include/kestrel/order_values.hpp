#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

// The largest order quantity that goes out: the largest whole number a double (and a
// JavaScript platform) holds exactly.
inline constexpr std::int64_t kMaxOrderQuantity = 9007199254740991;

// Why an order with these values must not be sent, or nothing when it may: the quantity must be
// a number above 0 and at most kMaxOrderQuantity, and a limit price, when there is one, a finite
// number above 0.
std::optional<std::string> order_values_problem(double quantity, std::optional<double> limit_price);

}  // namespace kestrel
