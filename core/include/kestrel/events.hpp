#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrel/types.hpp"

namespace kestrel {

struct AccountsEvent {
    std::vector<Account> accounts;
    std::optional<Account> current;
};
struct AccountSwitchedEvent {
    std::string account_id;
};
struct MetricsEvent {
    AccountMetrics metrics;
    std::string account_id;
};
struct OrdersEvent {
    std::string account_id;
    std::vector<SharedOrder> orders;
};
struct PositionsEvent {
    std::string account_id;
    std::vector<Position> positions;
};
struct InstrumentsEvent {
    std::vector<Instrument> instruments;
};
struct PriceUpdateEvent {
    PriceQuote quote;
};
// Whether a symbol's quotes are delayed, or why there are none (TWS's code and text).
struct MarketDataStatusEvent {
    std::string symbol;
    bool delayed = false;
    std::optional<std::string> unavailable;
};
struct ShortLocateDestinationsEvent {
    std::vector<std::string> destinations;
};
struct ShortLocateUpdateEvent {
    ShortLocateRequest request;
};
// account id -> (instrument type -> route name)
using DefaultRouteMap = std::map<std::string, std::map<std::string, std::string>>;
struct DefaultRoutesEvent {
    DefaultRouteMap routes;
};
struct HeartbeatEvent {};
// The connector's live data stopped: its push channel ended (closed, failed, unreadable, silent)
// or the broker reports its own link down. `reason` says which, in a few words. When the event
// channel closes after it, the session is over and the program connects afresh; while the channel
// stays open the connector may recover by itself and say so with ConnectionRestoredEvent.
struct ConnectionLostEvent {
    std::string reason;
};
// The broker reports its link up again after a ConnectionLostEvent on the same session.
struct ConnectionRestoredEvent {};
// What the broker answered later to something the trader did ("Order 101 rejected: …"), for
// the status line; the connector has escaped the broker's text.
struct BrokerNoticeEvent {
    std::string text;
};
// The broker's data feeds broke (`stale` set: every quote shown so far is not live until its next
// tick) or are back (`stale` empty).
struct QuotesStaleEvent {
    bool stale = false;
};

using BrokerEvent =
    std::variant<AccountsEvent, AccountSwitchedEvent, MetricsEvent, OrdersEvent, PositionsEvent,
                 InstrumentsEvent, PriceUpdateEvent, ShortLocateDestinationsEvent,
                 ShortLocateUpdateEvent, DefaultRoutesEvent, HeartbeatEvent, ConnectionLostEvent,
                 ConnectionRestoredEvent, MarketDataStatusEvent, BrokerNoticeEvent,
                 QuotesStaleEvent>;

}  // namespace kestrel
