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
    FeedBroken,        // 2103, 2105, 2157 (a data farm), 2110 (TWS to IB), 1300 (port reset)
    FeedBack,          // 2104, 2106, 2158: a data farm is connected again
    FeedChatter,       // 2107, 2108, 2119: farms idle or connecting, nothing to show
    CompetingSession,  // 10197: no market data while another session is live
};

TwsCode tws_code(int code);

// The notice that ends a FeedBroken code's outage (2104 for 2103), or 0 when only data coming
// again tells (2110, 1300).
int feed_back_code(int broken);

}  // namespace kestrel::ibkr
