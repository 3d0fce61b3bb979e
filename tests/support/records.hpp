#pragma once

// Order records as the broker reports them, for tests of whatever keeps or shows them.

#include <optional>
#include <string>
#include <utility>

#include "kestrel/types.hpp"

namespace kestrel::testing {

inline Order make_order(std::optional<std::string> id, std::optional<std::string> chain,
                        std::optional<std::string> instrument = "AAPL",
                        std::optional<std::string> status = "WORKING",
                        std::optional<std::string> time = std::nullopt) {
    Order order;
    order.orderId = std::move(id);
    order.orderChainId = std::move(chain);
    order.instrument = std::move(instrument);
    order.status = std::move(status);
    order.transactionTime = std::move(time);
    return order;
}

}  // namespace kestrel::testing
