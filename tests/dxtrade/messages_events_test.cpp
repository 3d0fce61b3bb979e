/*
 * Tests how decoded push messages become broker events and session state. Through
 * into_broker_events, keyed messages give exactly one event, list messages give one event per
 * element in order, and empty or unhandled ones give none. apply_message is then driven by whole
 * frames to show the state that an ordered stream builds, including an order that arrives before
 * its account.
 */
#include <gtest/gtest.h>

#include <string>

#include "messages_helpers.hpp"

namespace kestrel::dxtrade {
namespace {

// When the vector does not hold exactly one E, this records a non-fatal failure and returns a
// default E, so the caller's checks fail on default values instead of a bad variant access.
template <typename E>
E only_event(std::vector<BrokerEvent> events) {
    if (events.size() != 1 || !std::holds_alternative<E>(events[0])) {
        ADD_FAILURE() << "expected one event of the wanted kind, got " << events.size()
                      << " events";
        return E{};
    }
    return std::get<E>(std::move(events[0]));
}

// This builder and the two below set only the id and leave every other member at its default.
DxTradeAccount wire_account(std::string id) {
    DxTradeAccount a;
    a.id = std::move(id);
    return a;
}

Account account(std::string id) {
    Account a;
    a.id = std::move(id);
    return a;
}

ShortLocateRequest request(std::string id) {
    ShortLocateRequest r;
    r.id = std::move(id);
    return r;
}

TEST(IntoBrokerEvents, AccountsAreNormalized) {
    // The wire account lists the boolean third; the normalized Account below holds the same values
    // with the boolean moved last.
    DxTradeAccount wire{"12345", "CODE", false, "CASH", std::vector<std::string>{"STOCK"}, "EUR"};
    auto events = into_broker_events(AccountsMessage{{wire, wire_account("B")}, wire});
    const auto e = only_event<AccountsEvent>(events);
    const Account expected{"12345", "CODE", "CASH", std::vector<std::string>{"STOCK"},
                           "EUR",   false};
    // The current account is converted too, so it compares equal to the first list entry.
    EXPECT_EQ(e.accounts, (std::vector<Account>{expected, account("B")}));
    EXPECT_EQ(e.current, expected);
    // A message without a current account gives an event whose current is empty.
    EXPECT_FALSE(only_event<AccountsEvent>(into_broker_events(AccountsMessage{})).current);
}

TEST(IntoBrokerEvents, OneEventPerKeyedMessage) {
    EXPECT_EQ(only_event<AccountSwitchedEvent>(into_broker_events(AccountSwitchedMessage{"A2"}))
                  .account_id,
              "A2");

    AccountMetrics metrics;
    metrics.equity = 5.0;
    const auto m = only_event<MetricsEvent>(into_broker_events(MetricsMessage{metrics, "A1"}));
    EXPECT_EQ(m.metrics, metrics);
    EXPECT_EQ(m.account_id, "A1");

    Order order;
    order.orderId = "1";
    const auto o = only_event<OrdersEvent>(into_broker_events(OrdersMessage{"A1", {order}}));
    EXPECT_EQ(o.account_id, "A1");
    EXPECT_EQ(o.orders, std::vector<SharedOrder>{order});
    // An empty list still replaces the account's orders.
    EXPECT_TRUE(
        only_event<OrdersEvent>(into_broker_events(OrdersMessage{"A1", {}})).orders.empty());

    Position position;
    position.uid = "p";
    const auto& p =
        only_event<PositionsEvent>(into_broker_events(PositionsMessage{"A1", {position}}));
    EXPECT_EQ(p.positions, std::vector<Position>{position});

    Instrument instrument;
    instrument.symbol = "AAPL";
    EXPECT_EQ(only_event<InstrumentsEvent>(into_broker_events(InstrumentsMessage{{instrument}}))
                  .instruments,
              std::vector<Instrument>{instrument});

    EXPECT_EQ(only_event<ShortLocateDestinationsEvent>(
                  into_broker_events(ShortLocateDestinationsMessage{{"L1", "L2"}}))
                  .destinations,
              (std::vector<std::string>{"L1", "L2"}));
    EXPECT_EQ(only_event<ShortLocateUpdateEvent>(
                  into_broker_events(ShortLocateUpdateMessage{request("R")}))
                  .request.id,
              "R");
    // Keyed first by account id, as the state test below reads them back.
    DefaultRouteMap routes{{"A1", {{"STOCK", "R1"}}}};
    EXPECT_EQ(
        only_event<DefaultRoutesEvent>(into_broker_events(DefaultRoutesMessage{routes})).routes,
        routes);
}

TEST(IntoBrokerEvents, ListsFanOutInOrder) {
    // The fields are positional; the state test below shows that the second is the bid and the
    // third the ask, so a has only a bid and b only an ask.
    PriceQuote a{"A", 1.0, {}, {}, {}}, b{"B", {}, 2.0, {}, {}};
    // Quotes and trades both become PriceUpdateEvent, one per element, in list order.
    for (DxTradeMessage message :
         {DxTradeMessage{QuotesMessage{{a, b}}}, DxTradeMessage{TradesMessage{{a, b}}}}) {
        auto events = into_broker_events(std::move(message));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(std::get<PriceUpdateEvent>(events[0]).quote, a);
        EXPECT_EQ(std::get<PriceUpdateEvent>(events[1]).quote, b);
    }
    auto locates = into_broker_events(ShortLocateOrdersMessage{{request("1"), request("2")}});
    ASSERT_EQ(locates.size(), 2u);
    EXPECT_EQ(std::get<ShortLocateUpdateEvent>(locates[0]).request.id, "1");
    EXPECT_EQ(std::get<ShortLocateUpdateEvent>(locates[1]).request.id, "2");
}

TEST(IntoBrokerEvents, NothingFromEmptyOrUnhandled) {
    EXPECT_TRUE(into_broker_events(QuotesMessage{}).empty());
    EXPECT_TRUE(into_broker_events(SummariesMessage{}).empty());
    EXPECT_TRUE(into_broker_events(ShortLocateOrdersMessage{}).empty());
    EXPECT_TRUE(into_broker_events(UnhandledMessage{"FOO", RawJson{"{}"}}).empty());
    // A summary that has content still produces no event.
    EXPECT_TRUE(
        into_broker_events(decode_one(envelope("SUMMARY", R"([{"symbol":"A","dayHigh":1}])")))
            .empty());
}

TEST(ApplyMessage, FramesBuildTheSessionState) {
    AppState state;
    // Order matters here: ORDERS comes before ACCOUNTS, and the two QUOTE envelopes share one
    // frame, the first carrying only the ask and the second only the bid.
    const std::string frames[] = {
        envelope("ORDERS", R"([{"orderId":1,"quantity":-2}])",
                 "12345"),  // buffered: no account yet
        envelope(
            "ACCOUNTS",
            R"({"currentAccount":{"id":12345},"availableAccounts":[{"id":12345},{"id":"B"}]})"),
        envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":99.5}})", "12345"),
        envelope("QUOTE", R"([{"symbol":"AAPL","ask":2.5}])") + "|" +
            envelope("QUOTE", R"([{"symbol":"AAPL","bid":2.4}])"),
        envelope("DADI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"12345":{"STOCK":"R"}}})"),
        envelope("NEWS", R"({"x":1})"),
    };
    for (const auto& frame : frames) {
        for (auto& message : parse_atmosphere_frame(frame).messages)
            apply_message(state, std::move(message));
    }
    // The numeric id 12345 from ACCOUNTS becomes the string "12345".
    ASSERT_EQ(state.current_account_id(), std::optional<std::string>("12345"));
    EXPECT_EQ(state.accounts.size(), 2u);
    ASSERT_EQ(state.orders.size(), 1u);
    // The early order is kept once the account is known, and its quantity of -2 gives the side
    // SELL.
    EXPECT_EQ(state.orders[0]->account, std::optional<std::string>("12345"));
    EXPECT_EQ(state.orders[0]->side, std::optional<std::string>("SELL"));
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, std::optional<double>(99.5));
    // The partial quotes merge: the ask from the first and the bid from the second both survive,
    // so a later quote does not wipe the fields it leaves out.
    EXPECT_EQ(state.quotes.at("AAPL"), (PriceQuote{"AAPL", 2.4, 2.5, {}, {}}));
    EXPECT_EQ(state.default_routes.at("12345").at("STOCK"), "R");
}

}  // namespace
}  // namespace kestrel::dxtrade
