/*
 * Checks an order's quantity and optional limit price before sending, returning a text for the
 * first problem found, or nothing when both pass.
 */
#include "kestrel/order_values.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kestrel {

std::optional<std::string> order_values_problem(double quantity,
                                                std::optional<double> limit_price) {
    // The test is written negated so that NaN, which fails every comparison, is refused as well.
    if (!(std::isfinite(quantity) && quantity > 0 &&
          quantity <= static_cast<double>(kMaxOrderQuantity))) {
        return fmt::format("quantity {} is not a number above 0 and at most {}", quantity,
                           kMaxOrderQuantity);
    }
    // The limit price is checked only when one is given.
    if (limit_price && !(std::isfinite(*limit_price) && *limit_price > 0)) {
        return fmt::format("limit price {} is not a number above 0", *limit_price);
    }
    return std::nullopt;
}

}  // namespace kestrel
