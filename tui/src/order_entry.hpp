#pragma once

#include <string>

#include "term/keys.hpp"

namespace kestrel::tui {

// Its form is part of `App`, whose header includes this one.
struct App;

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

// Order-entry form: opened with "b"/"s" from the main screen, stays open after sending.
void open_order_entry(App& app, Side side);
void toggle_oe_field(App& app);
void order_form_key(App& app, const term::KeyEvent& key);

}  // namespace kestrel::tui
