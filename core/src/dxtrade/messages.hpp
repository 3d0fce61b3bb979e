#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrel/error.hpp"
#include "kestrel/events.hpp"
#include "kestrel/state.hpp"
#include "kestrel/types.hpp"

namespace kestrel::dxtrade {

// An account as the platform lists it; `id` is already the text form of the wire value.
struct DxTradeAccount {
    std::string id;
    std::optional<std::string> account_code;
    std::optional<bool> paper_money;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;
    bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsMessage {
    std::vector<DxTradeAccount> available;
    std::optional<DxTradeAccount> current;
    bool operator==(const AccountsMessage&) const = default;
};
struct AccountSwitchedMessage {
    std::string account_id;
    bool operator==(const AccountSwitchedMessage&) const = default;
};
struct MetricsMessage {
    AccountMetrics metrics;
    std::string account_id;
    bool operator==(const MetricsMessage&) const = default;
};
struct OrdersMessage {
    std::string account_id;
    std::vector<SharedOrder> orders;
    bool operator==(const OrdersMessage&) const = default;
};
struct PositionsMessage {
    std::string account_id;
    std::vector<Position> positions;
    bool operator==(const PositionsMessage&) const = default;
};
struct InstrumentsMessage {
    std::vector<Instrument> instruments;
    bool operator==(const InstrumentsMessage&) const = default;
};
struct QuotesMessage {
    std::vector<PriceQuote> quotes;
    bool operator==(const QuotesMessage&) const = default;
};
struct TradesMessage {
    std::vector<PriceQuote> quotes;
    bool operator==(const TradesMessage&) const = default;
};
// Summary values never reach the quotes, so the list is always empty.
struct SummariesMessage {
    std::vector<PriceQuote> quotes;
    bool operator==(const SummariesMessage&) const = default;
};
struct ShortLocateDestinationsMessage {
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinationsMessage&) const = default;
};
struct ShortLocateUpdateMessage {
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdateMessage&) const = default;
};
struct ShortLocateOrdersMessage {
    std::vector<ShortLocateRequest> requests;
    bool operator==(const ShortLocateOrdersMessage&) const = default;
};
struct DefaultRoutesMessage {
    DefaultRouteMap routes;
    bool operator==(const DefaultRoutesMessage&) const = default;
};
// A type this client does not know, or a body that did not decode.
struct UnhandledMessage {
    std::string type;
    RawJson body;
    bool operator==(const UnhandledMessage&) const = default;
};

using DxTradeMessage =
    std::variant<AccountsMessage, AccountSwitchedMessage, MetricsMessage, OrdersMessage,
                 PositionsMessage, InstrumentsMessage, QuotesMessage, TradesMessage,
                 SummariesMessage, ShortLocateDestinationsMessage, ShortLocateUpdateMessage,
                 ShortLocateOrdersMessage, DefaultRoutesMessage, UnhandledMessage>;

// The broker-neutral events of one message, in order (none for UnhandledMessage).
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);
// The same, appended to `events`: a reader that keeps one list for every message reuses its
// storage.
void into_broker_events(DxTradeMessage&& message, std::vector<BrokerEvent>& events);

// Converts the message and applies each of its events to `state`, in order.
void apply_message(AppState& state, DxTradeMessage message);

Account into_normalized(DxTradeAccount account);

}  // namespace kestrel::dxtrade
