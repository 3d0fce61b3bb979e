#pragma once

// What the connector makes of TWS's error and notice codes: one table, so every code the
// program acts on is decided in one place.

#include <string_view>

namespace kestrel::ibkr {

enum class TwsCode {
    Other,             // not acted on: a refusal when it names an order we sent, else logged
    PacingLimit,       // 100: more messages in a second than TWS takes
    DuplicateOrderId,  // 103: the order id was used before
    OrderCancelled,    // 202: the cancel took effect
    AlreadyGone,       // 10147: the order to cancel is not known (any more, or to this client)
    AlreadyFilled,     // 10148: the order to cancel is no longer working
    ClientIdInUse,     // 326: another API connection holds the client id
};

TwsCode tws_code(int code);

}  // namespace kestrel::ibkr
