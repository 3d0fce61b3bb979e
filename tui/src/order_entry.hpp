#pragma once

#include <string>

namespace kestrel::tui {

enum class Side { Buy, Sell };
enum class OrderType { Limit, Market };
enum class TimeInForce { Day, Gtc };

// The order-entry form; opening resets it, closing leaves it as it is.
struct OrderEntry {
    std::string symbol;
    std::string quantity;
    std::string price;
    std::string message;
    Side side = Side::Buy;
    OrderType order_type = OrderType::Limit;
    TimeInForce time_in_force = TimeInForce::Day;
    int focused_field = 0;  // 0 symbol, 1 quantity, 2 price, 3 side, 4 type, 5 time in force

    void reset() { *this = OrderEntry{}; }
};

}  // namespace kestrel::tui
