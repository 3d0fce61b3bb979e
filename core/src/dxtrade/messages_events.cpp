/*
 * Turns each decoded platform message into zero or more broker events and applies them to
 * application state. The visitor in into_broker_events picks a branch at compile time from the
 * message's variant alternative and moves fields out of the message into the matching event.
 * Account records are normalized one by one. Quote-like lists and short-locate order lists fan out
 * into one event per element. The value-returning overload and apply_message both build on the
 * appending overload, so apply_message hands events to AppState::apply in the order they were
 * produced.
 */
#include <type_traits>
#include <utility>

#include "kestrel/debug.hpp"
#include "messages_wire.hpp"

namespace kestrel::dxtrade {

// Builds the normalized record by moving the wire fields in, since the argument is taken by value
// and not needed afterwards.
Account into_normalized(DxTradeAccount account) {
    return Account{std::move(account.id),        std::move(account.account_code),
                   std::move(account.cash_type), std::move(account.trade_asset_types),
                   std::move(account.currency),  account.paper_money};
}

// Appends to events and does not clear them, so a caller can collect the events of several
// messages in one vector.
void into_broker_events(DxTradeMessage&& message, std::vector<BrokerEvent>& events) {
    std::visit(
        [&events](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, AccountsMessage>) {
                AccountsEvent e;
                // Each available account becomes exactly one normalized entry, so the vector never
                // grows past this reserve.
                e.accounts.reserve(m.available.size());
                for (auto& account : m.available)
                    e.accounts.push_back(into_normalized(std::move(account)));
                // When the message names no current account, current stays empty in the event.
                if (m.current) e.current = into_normalized(std::move(*m.current));
                events.emplace_back(std::move(e));
            } else if constexpr (std::is_same_v<M, AccountSwitchedMessage>) {
                events.emplace_back(AccountSwitchedEvent{std::move(m.account_id)});
            } else if constexpr (std::is_same_v<M, MetricsMessage>) {
                events.emplace_back(MetricsEvent{std::move(m.metrics), std::move(m.account_id)});
            } else if constexpr (std::is_same_v<M, OrdersMessage>) {
                events.emplace_back(OrdersEvent{std::move(m.account_id), std::move(m.orders)});
            } else if constexpr (std::is_same_v<M, PositionsMessage>) {
                events.emplace_back(
                    PositionsEvent{std::move(m.account_id), std::move(m.positions)});
            } else if constexpr (std::is_same_v<M, InstrumentsMessage>) {
                events.emplace_back(InstrumentsEvent{std::move(m.instruments)});
            } else if constexpr (std::is_same_v<M, QuotesMessage> ||
                                 std::is_same_v<M, TradesMessage> ||
                                 std::is_same_v<M, SummariesMessage>) {
                // Quotes, trades and summaries all carry a quotes list, and each element becomes
                // its own PriceUpdateEvent. An empty list therefore yields no event at all.
                for (auto& quote : m.quotes)
                    events.emplace_back(PriceUpdateEvent{std::move(quote)});
            } else if constexpr (std::is_same_v<M, ShortLocateDestinationsMessage>) {
                events.emplace_back(ShortLocateDestinationsEvent{std::move(m.destinations)});
            } else if constexpr (std::is_same_v<M, ShortLocateUpdateMessage>) {
                events.emplace_back(ShortLocateUpdateEvent{std::move(m.request)});
            } else if constexpr (std::is_same_v<M, ShortLocateOrdersMessage>) {
                // Each request in an order list becomes a separate update event, the same kind
                // that a single ShortLocateUpdateMessage produces.
                for (auto& request : m.requests)
                    events.emplace_back(ShortLocateUpdateEvent{std::move(request)});
            } else if constexpr (std::is_same_v<M, DefaultRoutesMessage>) {
                events.emplace_back(DefaultRoutesEvent{std::move(m.routes)});
            } else {
                // A DxTradeMessage alternative with no branch above fails to compile here instead
                // of being dropped silently.
                static_assert(std::is_same_v<M, UnhandledMessage>);
                // Only a prefix of the body text, capped at 200, goes into the log line.
                debug_line("[ws] Unhandled message type={} body={}", m.type,
                           utf8_prefix(m.body.text, 200));
            }
        },
        message);
}

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
    std::vector<BrokerEvent> events;
    into_broker_events(std::move(message), events);
    return events;
}

void apply_message(AppState& state, DxTradeMessage message) {
    // Events are applied in the order they were produced; for example, a QUOTE carrying three
    // quotes applies three price updates in list order.
    for (auto& event : into_broker_events(std::move(message))) state.apply(std::move(event));
}

}  // namespace kestrel::dxtrade
