/*
 * Tests how orders read from ORDERS envelopes are normalized. Each parameterized case decodes a
 * single order, with or without an envelope account id. It checks that a derived field is filled
 * only when the order lacks it: account, instrument, side, time in force, issue time and
 * transaction time. Two further tests read a full order list and show that one badly typed order
 * makes the whole message unhandled.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "messages_helpers.hpp"

namespace kestrel::dxtrade {
namespace {

// One order read from an ORDERS envelope carrying `account_id` (raw JSON, "" for none).
Order order_from(const std::string& order_json, std::string_view account_id = "") {
    // Wraps the order in a one-element list so that decode_as sees an ordinary ORDERS envelope.
    auto message = decode_as<OrdersMessage>(envelope("ORDERS", "[" + order_json + "]", account_id));
    if (message.orders.size() != 1) {
        ADD_FAILURE() << "no order from " << order_json;
        return {};
    }
    return *message.orders[0];
}

// name becomes the test name suffix, so it must hold only letters, digits and underscores;
// account_id is raw JSON, as it is for envelope.
struct NormalizeCase {
    const char* name;
    const char* order;
    const char* account_id;
    std::function<void(const Order&)> check;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, FillsOnlyWhatIsMissing) {
    const NormalizeCase& c = GetParam();
    c.check(order_from(c.order, c.account_id));
}

using S = std::optional<std::string>;

// The instrument is the smallest instruments key by byte value, so AAPL beats IBM and MSFT, and B
// beats a and b. A negative quantity gives SELL, 0 and -0.0 give BUY, and the text NaN gives no
// side. Millisecond times become UTC text in whole seconds, so 86400000 is one day past the epoch
// and a trailing 999 ms is dropped, not rounded. lastFillTime wins over modifiedTime.
INSTANTIATE_TEST_SUITE_P(
    Cases, Normalize,
    ::testing::Values(
        NormalizeCase{"account_from_envelope", R"({"orderId":1})", "\"A1\"",
                      [](const Order& o) { EXPECT_EQ(o.account, S("A1")); }},
        NormalizeCase{"account_from_numeric_envelope", R"({"orderId":1})", "12345",
                      [](const Order& o) { EXPECT_EQ(o.account, S("12345")); }},
        NormalizeCase{"account_kept", R"({"account":"OWN"})", "\"A1\"",
                      [](const Order& o) { EXPECT_EQ(o.account, S("OWN")); }},
        NormalizeCase{"no_account_anywhere", R"({"orderId":1})", "",
                      [](const Order& o) { EXPECT_EQ(o.account, std::nullopt); }},
        NormalizeCase{"instrument_first_sorted",
                      R"({"instruments":{"MSFT":{"q":1},"AAPL":{"q":2},"IBM":3}})", "",
                      [](const Order& o) { EXPECT_EQ(o.instrument, S("AAPL")); }},
        NormalizeCase{"instrument_bytewise_order", R"({"instruments":{"b":1,"B":2,"a":3}})", "",
                      [](const Order& o) { EXPECT_EQ(o.instrument, S("B")); }},
        NormalizeCase{"instrument_kept", R"({"instrument":"X","instruments":{"AAPL":1}})", "",
                      [](const Order& o) { EXPECT_EQ(o.instrument, S("X")); }},
        NormalizeCase{"instruments_empty", R"({"instruments":{}})", "",
                      [](const Order& o) { EXPECT_EQ(o.instrument, std::nullopt); }},
        NormalizeCase{"instruments_not_object", R"({"instruments":["AAPL"]})", "",
                      [](const Order& o) { EXPECT_EQ(o.instrument, std::nullopt); }},
        NormalizeCase{"sell_from_negative_quantity", R"({"quantity":-5})", "",
                      [](const Order& o) { EXPECT_EQ(o.side, S("SELL")); }},
        NormalizeCase{"buy_from_zero_quantity", R"({"quantity":0})", "",
                      [](const Order& o) { EXPECT_EQ(o.side, S("BUY")); }},
        NormalizeCase{"buy_from_negative_zero", R"({"quantity":-0.0})", "",
                      [](const Order& o) { EXPECT_EQ(o.side, S("BUY")); }},
        NormalizeCase{"buy_from_positive", R"({"quantity":2.5})", "",
                      [](const Order& o) { EXPECT_EQ(o.side, S("BUY")); }},
        NormalizeCase{"side_kept", R"({"side":"BUY","quantity":-5})", "",
                      [](const Order& o) { EXPECT_EQ(o.side, S("BUY")); }},
        NormalizeCase{"no_side_without_quantity", R"({"quantity":"NaN"})", "",
                      [](const Order& o) { EXPECT_EQ(o.side, std::nullopt); }},
        NormalizeCase{"tif_from_time_in_force", R"({"timeInForce":"GTC"})", "",
                      [](const Order& o) {
                          // tif is filled from timeInForce, and timeInForce itself is kept.
                          EXPECT_EQ(o.tif, S("GTC"));
                          EXPECT_EQ(o.timeInForce, S("GTC"));
                      }},
        NormalizeCase{"tif_kept", R"({"tif":"DAY","timeInForce":"GTC"})", "",
                      [](const Order& o) { EXPECT_EQ(o.tif, S("DAY")); }},
        NormalizeCase{"no_tif", R"({})", "",
                      [](const Order& o) { EXPECT_EQ(o.tif, std::nullopt); }},
        NormalizeCase{"issue_time_from_created", R"({"createdTime":1709649000999})", "",
                      [](const Order& o) { EXPECT_EQ(o.issueTime, S("2024-03-05T14:30:00Z")); }},
        NormalizeCase{"issue_time_kept", R"({"issueTime":"given","createdTime":0})", "",
                      [](const Order& o) { EXPECT_EQ(o.issueTime, S("given")); }},
        NormalizeCase{
            "transaction_from_last_fill", R"({"lastFillTime":86400000,"modifiedTime":0})", "",
            [](const Order& o) { EXPECT_EQ(o.transactionTime, S("1970-01-02T00:00:00Z")); }},
        NormalizeCase{
            "transaction_from_modified", R"({"modifiedTime":0})", "",
            [](const Order& o) { EXPECT_EQ(o.transactionTime, S("1970-01-01T00:00:00Z")); }},
        NormalizeCase{"transaction_kept", R"({"transactionTime":"given","lastFillTime":1})", "",
                      [](const Order& o) { EXPECT_EQ(o.transactionTime, S("given")); }},
        NormalizeCase{"no_times", R"({})", "",
                      [](const Order& o) {
                          // An empty order leaves both times empty instead of setting them to the
                          // epoch.
                          EXPECT_EQ(o.issueTime, std::nullopt);
                          EXPECT_EQ(o.transactionTime, std::nullopt);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Orders, WholeOrderReadsAndKeepsBrokerOrder) {
    // The first order relies on normalization for every derived field; the second gives them
    // directly and uses a string id.
    auto message = decode_as<OrdersMessage>(envelope("ORDERS", R"([
        {"orderId":111,"orderChainId":"C1","version":3,"type":"LIMIT","status":"WORKING","finalStatus":false,
         "quantity":-10,"limitPrice":12.5,"timeInForce":"DAY","instruments":{"TSLA":{}},
         "legs":[{"instrument":"TSLA","positionEffect":"OPENING","price":12.5,"quantity":10}],
         "createdTime":0},
        {"orderId":"222","side":"BUY","instrument":"AAPL"}])",
                                                     "\"ACC\""));
    // The quoted envelope account id is read without its quotes.
    EXPECT_EQ(message.account_id, "ACC");
    ASSERT_EQ(message.orders.size(), 2u);
    const Order& first = *message.orders[0];
    // The numeric orderId 111 is kept as the string "111".
    EXPECT_EQ(first.orderId, std::optional<std::string>("111"));
    EXPECT_EQ(first.orderChainId, std::optional<std::string>("C1"));
    EXPECT_EQ(first.version, std::optional<int64_t>(3));
    EXPECT_EQ(first.account, std::optional<std::string>("ACC"));
    // TSLA is the only key of instruments, so it becomes the instrument.
    EXPECT_EQ(first.instrument, std::optional<std::string>("TSLA"));
    // Derived from the quantity of -10.
    EXPECT_EQ(first.side, std::optional<std::string>("SELL"));
    EXPECT_EQ(first.tif, std::optional<std::string>("DAY"));
    // A createdTime of 0 gives the epoch itself.
    EXPECT_EQ(first.issueTime, std::optional<std::string>("1970-01-01T00:00:00Z"));
    ASSERT_TRUE(first.legs);
    EXPECT_EQ(first.legs->at(0).positionEffect, std::optional<std::string>("OPENING"));
    EXPECT_EQ(message.orders[1]->orderId, std::optional<std::string>("222"));
    EXPECT_EQ(message.orders[1]->instrument, std::optional<std::string>("AAPL"));
}

TEST(Orders, OneBadOrderFailsTheMessage) {
    // The first order is valid, but the string version in the second makes the whole message
    // unhandled instead of dropping just that order.
    auto message = decode_one(envelope("ORDERS", R"([{"orderId":1},{"version":"3"}])"));
    EXPECT_TRUE(std::holds_alternative<UnhandledMessage>(message));
}

}  // namespace
}  // namespace kestrel::dxtrade
