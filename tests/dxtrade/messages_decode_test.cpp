/*
 * Checks how one push JSON part becomes a DxTradeMessage according to its type. Each table row
 * runs twice: through decode_one, and through decode_envelope followed by into_message from the
 * reference header. Both must equal the same expected message, so the program's decoding and the
 * plain document reading agree. The rows fix what each type keeps, which absent or null fields are
 * allowed, and which malformed bodies turn the whole message into UnhandledMessage with the body
 * as compact JSON. Single tests then cover how accountId becomes text, what the envelope keeps,
 * why it fails and what happens to a body that does not parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "envelope_reference.hpp"
#include "messages_helpers.hpp"

namespace kestrel::dxtrade {
namespace {

// PriceQuote is built positionally as symbol, bid, ask, last and time. The rows show that QUOTE
// fills last from markPrice and time from date, while TRADE fills them from last and time.
PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last, std::optional<int64_t> time) {
    return PriceQuote{std::move(symbol), bid, ask, last, time};
}

// The expected body is compact JSON text, and the comparison checks it exactly.
DxTradeMessage unhandled(std::string type, std::string body) {
    return UnhandledMessage{std::move(type), RawJson{std::move(body)}};
}

struct DecodeCase {
    const char* name;
    std::string json;
    DxTradeMessage expected;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheExpectedMessage) {
    const DecodeCase& c = GetParam();
    // The program's decoding of the whole part, compared with the row's expectation.
    EXPECT_EQ(decode_one(c.json), c.expected);
}

// The same part read by the reference path. decode_envelope must succeed on every row, malformed
// bodies included, because only into_message judges the body.
TEST_P(Decode, EnvelopeThenIntoMessageAgrees) {
    const DecodeCase& c = GetParam();
    auto envelope = decode_envelope(c.json);
    // A failed envelope prints its reason, naming the row that broke.
    ASSERT_TRUE(envelope) << envelope.error().text;
    EXPECT_EQ(into_message(std::move(*envelope)), c.expected);
}

// The numeric id 12345 becomes the text "12345"; every other field is filled from the row.
const DxTradeAccount kAcc1{
    "12345", "ACC-1", true, "MARGIN", std::vector<std::string>{"STOCK", "OPTION"}, "USD"};
// The second available account has only an id; its null accountCode and its absent fields are all
// empty.
const DxTradeAccount kAcc2{"A2",         std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt};

// Only equity is set, so rows with openPl null or absent expect that field to keep its default.
AccountMetrics equity(double value) {
    AccountMetrics m;
    m.equity = value;
    return m;
}

// An account whose route object is empty stays in the map with no routes.
DefaultRouteMap routes() {
    return {{"A1", {{"STOCK", "ROUTE-1"}, {"OPTION", "ROUTE-2"}}}, {"A2", {}}};
}

// Unknown members such as "other" or "extra" are ignored. A null or absent list gives an empty
// message, but a missing account id, a field of the wrong type or a body of the wrong shape makes
// the message unhandled. ACCOUNT_SWITCHED never fails: a non-object body or a numeric id gives an
// empty id. QUOTE and TRADE drop elements without a symbol unless another field of that element is
// malformed. SUMMARY gives an empty message whenever it decodes. The unhandled body is rewritten,
// not kept verbatim: 1.5e12 becomes 1500000000000.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        // Accounts
        DecodeCase{
            "accounts",
            envelope(
                "ACCOUNTS",
                R"({"currentAccount":{"id":12345,"accountCode":"ACC-1","paperMoney":true,"cashType":"MARGIN","tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"},"availableAccounts":[{"id":12345,"accountCode":"ACC-1","paperMoney":true,"cashType":"MARGIN","tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"},{"id":"A2","accountCode":null}],"other":1})"),
            AccountsMessage{{kAcc1, kAcc2}, kAcc1}},
        DecodeCase{"accounts_empty_body", envelope("ACCOUNTS", "{}"), AccountsMessage{}},
        DecodeCase{"accounts_null_list", envelope("ACCOUNTS", R"({"availableAccounts":null})"),
                   AccountsMessage{}},
        DecodeCase{"accounts_null_id",
                   envelope("ACCOUNTS", R"({"availableAccounts":[{"id":null}]})"),
                   AccountsMessage{{DxTradeAccount{}}, std::nullopt}},
        DecodeCase{"accounts_id_missing",
                   envelope("ACCOUNTS", R"({"availableAccounts":[{"accountCode":"X"}]})"),
                   unhandled("ACCOUNTS", R"({"availableAccounts":[{"accountCode":"X"}]})")},
        DecodeCase{"accounts_paper_not_bool",
                   envelope("ACCOUNTS", R"({"currentAccount":{"id":1,"paperMoney":"yes"}})"),
                   unhandled("ACCOUNTS", R"({"currentAccount":{"id":1,"paperMoney":"yes"}})")},
        DecodeCase{
            "accounts_asset_type_not_text",
            envelope("ACCOUNTS", R"({"availableAccounts":[{"id":1,"tradeAssetTypes":[1]}]})"),
            unhandled("ACCOUNTS", R"({"availableAccounts":[{"id":1,"tradeAssetTypes":[1]}]})")},
        DecodeCase{"accounts_body_array", envelope("ACCOUNTS", "[]"), unhandled("ACCOUNTS", "[]")},
        DecodeCase{"accounts_body_missing", R"({"type":"ACCOUNTS"})",
                   unhandled("ACCOUNTS", "null")},
        // Account switch
        DecodeCase{"switched", envelope("ACCOUNT_SWITCHED", R"({"accountId":"A2"})"),
                   AccountSwitchedMessage{"A2"}},
        DecodeCase{"switched_string_body", envelope("ACCOUNT_SWITCHED", R"("A2")"),
                   AccountSwitchedMessage{""}},
        DecodeCase{"switched_numeric_id", envelope("ACCOUNT_SWITCHED", R"({"accountId":7})"),
                   AccountSwitchedMessage{""}},
        DecodeCase{"switched_no_body", R"({"type":"ACCOUNT_SWITCHED"})",
                   AccountSwitchedMessage{""}},
        // Metrics
        DecodeCase{"metrics",
                   envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":1000,"openPl":null}})",
                            "\"A1\""),
                   MetricsMessage{equity(1000.0), "A1"}},
        DecodeCase{"metrics_numeric_account",
                   envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":2.5}})", "12345"),
                   MetricsMessage{equity(2.5), "12345"}},
        DecodeCase{"metrics_without_all_metrics", envelope("ACCOUNT_METRICS", R"({"other":1})"),
                   unhandled("ACCOUNT_METRICS", R"({"other":1})")},
        DecodeCase{"metrics_null_all_metrics",
                   envelope("ACCOUNT_METRICS", R"({"allMetrics":null})"),
                   unhandled("ACCOUNT_METRICS", R"({"allMetrics":null})")},
        DecodeCase{"metrics_text_value",
                   envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1"}})"),
                   unhandled("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1"}})")},
        DecodeCase{"metrics_body_null", envelope("ACCOUNT_METRICS", "null"),
                   unhandled("ACCOUNT_METRICS", "null")},
        // Orders and positions (contents are covered with the normalisation)
        DecodeCase{"orders_not_array", envelope("ORDERS", R"({"orderId":1})"),
                   unhandled("ORDERS", R"({"orderId":1})")},
        DecodeCase{"orders_fraction_time",
                   envelope("ORDERS", R"([{"orderId":1,"createdTime":1.5e12}])"),
                   unhandled("ORDERS", R"([{"orderId":1,"createdTime":1500000000000.0}])")},
        DecodeCase{"orders_element_not_object", envelope("ORDERS", "[1]"),
                   unhandled("ORDERS", "[1]")},
        DecodeCase{"orders_empty", envelope("ORDERS", "[]", "\"A1\""), OrdersMessage{"A1", {}}},
        DecodeCase{
            "positions",
            envelope(
                "POSITIONS",
                R"([{"uid":"p1","quantity":3,"positionKey":{"instrumentId":123,"positionCode":"PC"}}])",
                "12345"),
            PositionsMessage{"12345",
                             {Position{"p1",
                                       {},
                                       PositionKey{"123", "PC"},
                                       3.0,
                                       {},
                                       {},
                                       {},
                                       {},
                                       {},
                                       {},
                                       {},
                                       {},
                                       {},
                                       {}}}}},
        DecodeCase{"positions_text_quantity", envelope("POSITIONS", R"([{"quantity":"3"}])"),
                   unhandled("POSITIONS", R"([{"quantity":"3"}])")},
        // Instruments
        DecodeCase{
            "instruments",
            envelope("INSTRUMENTS",
                     R"([{"id":5,"symbol":"AAPL","precision":2,"additionalFields":{"k":"v"}}])"),
            InstrumentsMessage{{Instrument{"5",
                                           "AAPL",
                                           {},
                                           {},
                                           {},
                                           {},
                                           {},
                                           2,
                                           {},
                                           {},
                                           {},
                                           {},
                                           {},
                                           {},
                                           {},
                                           {},
                                           std::map<std::string, std::string>{{"k", "v"}}}}}},
        DecodeCase{"instruments_field_not_text",
                   envelope("INSTRUMENTS", R"([{"additionalFields":{"k":1}}])"),
                   unhandled("INSTRUMENTS", R"([{"additionalFields":{"k":1}}])")},
        // Quotes
        DecodeCase{
            "quote",
            envelope(
                "QUOTE",
                R"([{"symbol":"AAPL","bid":1.5,"ask":2,"markPrice":1.75,"date":1700000000000,"extra":"x"}])"),
            QuotesMessage{{quote("AAPL", 1.5, 2.0, 1.75, 1700000000000)}}},
        DecodeCase{"quote_only_bid", envelope("QUOTE", R"([{"symbol":"AAPL","bid":1.5}])"),
                   QuotesMessage{{quote("AAPL", 1.5, {}, {}, {})}}},
        DecodeCase{
            "quote_nulls",
            envelope("QUOTE",
                     R"([{"symbol":"AAPL","bid":null,"ask":null,"markPrice":null,"date":null}])"),
            QuotesMessage{{quote("AAPL", {}, {}, {}, {})}}},
        DecodeCase{
            "quote_without_symbol_dropped",
            envelope("QUOTE", R"([{"bid":1},{"symbol":null,"bid":1},{"symbol":"B","ask":3}])"),
            QuotesMessage{{quote("B", {}, 3.0, {}, {})}}},
        DecodeCase{"quote_empty_symbol_kept", envelope("QUOTE", R"([{"symbol":"","bid":1}])"),
                   QuotesMessage{{quote("", 1.0, {}, {}, {})}}},
        DecodeCase{"quote_text_price", envelope("QUOTE", R"([{"symbol":"A","bid":"1.5"}])"),
                   unhandled("QUOTE", R"([{"symbol":"A","bid":"1.5"}])")},
        DecodeCase{"quote_fraction_date", envelope("QUOTE", R"([{"symbol":"A","date":1.5}])"),
                   unhandled("QUOTE", R"([{"symbol":"A","date":1.5}])")},
        DecodeCase{"quote_bad_element_without_symbol",
                   envelope("QUOTE", R"([{"bid":true},{"symbol":"A"}])"),
                   unhandled("QUOTE", R"([{"bid":true},{"symbol":"A"}])")},
        DecodeCase{"quote_symbol_not_text", envelope("QUOTE", R"([{"symbol":5}])"),
                   unhandled("QUOTE", R"([{"symbol":5}])")},
        DecodeCase{"quote_body_object", envelope("QUOTE", R"({"symbol":"A"})"),
                   unhandled("QUOTE", R"({"symbol":"A"})")},
        DecodeCase{"quote_element_not_object", envelope("QUOTE", R"(["A"])"),
                   unhandled("QUOTE", R"(["A"])")},
        // Trades
        DecodeCase{
            "trade",
            envelope(
                "TRADE",
                R"([{"symbol":"A","last":10.5,"volume":100,"quantity":5,"time":1700000000000,"lastDirection":1},{"last":1}])"),
            TradesMessage{{quote("A", {}, {}, 10.5, 1700000000000)}}},
        DecodeCase{"trade_fraction_volume", envelope("TRADE", R"([{"symbol":"A","volume":1.5}])"),
                   unhandled("TRADE", R"([{"symbol":"A","volume":1.5}])")},
        // Summaries
        DecodeCase{
            "summary",
            envelope(
                "SUMMARY",
                R"([{"symbol":"A","dayHigh":2,"dayLow":1,"dayOpen":1.5,"dayClosePrice":1.8,"prevDayClose":1.7,"openInterest":3,"quantity":4}])"),
            SummariesMessage{}},
        DecodeCase{"summary_malformed",
                   envelope("SUMMARY", R"([{"symbol":"A","openInterest":"3"}])"),
                   unhandled("SUMMARY", R"([{"symbol":"A","openInterest":"3"}])")},
        // Short-locate destinations
        DecodeCase{"destinations",
                   envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["LOC1","LOC2"]})"),
                   ShortLocateDestinationsMessage{{"LOC1", "LOC2"}}},
        DecodeCase{"destinations_absent", envelope("SHORT_LOCATE_DESTINATIONS", "{}"),
                   ShortLocateDestinationsMessage{}},
        DecodeCase{"destinations_not_text",
                   envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":[1]})"),
                   unhandled("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":[1]})")},
        // Default routes
        DecodeCase{
            "routes",
            envelope("DADI_DEFAULT_BROKERAGE_ROUTING",
                     R"({"defaultRoutes":{"A1":{"STOCK":"ROUTE-1","OPTION":"ROUTE-2"},"A2":{}}})"),
            DefaultRoutesMessage{routes()}},
        DecodeCase{"routes_missing", envelope("DADI_DEFAULT_BROKERAGE_ROUTING", "{}"),
                   unhandled("DADI_DEFAULT_BROKERAGE_ROUTING", "{}")},
        DecodeCase{
            "routes_value_not_text",
            envelope("DADI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":1}}})"),
            unhandled("DADI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":1}}})")},
        DecodeCase{"routes_account_not_object",
                   envelope("DADI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":"R"}})"),
                   unhandled("DADI_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":"R"}})")},
        // Types this client does not know; the comparison is exact
        DecodeCase{"unknown_type", envelope("FOO", R"({"a": [1, 2]})"),
                   unhandled("FOO", R"({"a":[1,2]})")},
        DecodeCase{"lowercase_type", envelope("quote", R"([{"symbol":"A"}])"),
                   unhandled("quote", R"([{"symbol":"A"}])")},
        DecodeCase{"unknown_without_body", R"({"type":"FOO","accountId":1})",
                   unhandled("FOO", "null")}),
    [](const auto& info) { return std::string(info.param.name); });

// A JSON value for "accountId" and the text the decoded message must carry.
struct AccountIdCase {
    const char* json;
    const char* text;
};

TEST(Decode, EnvelopeAccountIdBecomesText) {
    // Strings lose their quotes, null becomes empty, and other values keep their compact JSON
    // text; for example, [1, "x"] becomes [1,"x"].
    const AccountIdCase cases[] = {
        {"12345", "12345"},          {"\"A-1\"", "A-1"},          {"null", ""}, {"true", "true"},
        {"[1, \"x\"]", "[1,\"x\"]"}, {"{\"a\": 1}", "{\"a\":1}"}, {"-7", "-7"},
    };
    for (const auto& c : cases) {
        // Each value goes into an ORDERS envelope with an empty list, so only the id conversion is
        // under test.
        auto orders = decode_as<OrdersMessage>(envelope("ORDERS", "[]", c.json));
        EXPECT_EQ(orders.account_id, c.text) << c.json;
    }
    // Without accountId the text is empty, the same as with null.
    EXPECT_EQ(decode_as<PositionsMessage>(envelope("POSITIONS", "[]")).account_id, "");
}

TEST(Decode, EnvelopeKeepsRawMembers) {
    // Outer white space is allowed, the extra member is dropped, and kept members are compacted:
    // 12345 stays 12345, while the body loses its spaces.
    auto envelope = decode_envelope(
        R"( {"type":"X","accountId": 12345,"body":{"a": [1, 2.5, "s"]},"extra":0} )");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(*envelope, (WsEnvelope{"X", RawJson{"12345"}, RawJson{R"({"a":[1,2.5,"s"]})"}}));
    // A part with only a type keeps "null" for both missing members.
    auto bare = decode_envelope(R"({"type":"X"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (WsEnvelope{"X", RawJson{"null"}, RawJson{"null"}}));
}

TEST(Decode, EnvelopeFailuresCarryTheReason) {
    // Empty text, an unterminated object, an array, a missing type, a numeric type and text after
    // the object each fail with kind Json and a non-empty reason.
    for (const char* bad : {"", "{", "[]", R"({"body":1})", R"({"type":1})", R"({"type":"A"} x)"}) {
        auto envelope = decode_envelope(bad);
        ASSERT_FALSE(envelope) << bad;
        EXPECT_EQ(envelope.error().kind, ErrorKind::Json);
        EXPECT_FALSE(envelope.error().text.empty()) << bad;
    }
}

TEST(Decode, IntoMessageOfUnparsableBodyIsUnhandled) {
    // A body that does not parse is kept exactly as it came, not compacted, since there is no
    // document to rewrite it from.
    EXPECT_EQ(into_message(WsEnvelope{"QUOTE", RawJson{"null"}, RawJson{"[{"}}),
              unhandled("QUOTE", "[{"));
}

}  // namespace
}  // namespace kestrel::dxtrade
