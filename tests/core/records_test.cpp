/*
 * Checks the JSON reading rules for Order, Position, Instrument and AccountMetrics, along with
 * epoch_ms_to_iso and the fixed layout of order_to_journal_json. Id fields accept any JSON and
 * keep it as text, and Order's optional numbers turn a wrong type into absent. Plain integers and
 * string fields reject a wrong type and fail the whole read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestrel/json_read.hpp"
#include "kestrel/types.hpp"

using namespace kestrel;

namespace {

// Records a failure but returns a default Order, so the calling test can go on.
Order read(std::string_view text) {
    auto r = json::read_from_text<Order>(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r.value_or(Order{});
}

}  // namespace

TEST(ReadingRules, TextOrNumberIds) {
    // Numbers, strings, booleans and objects are all kept as text; null reads as absent.
    EXPECT_EQ(read(R"({"orderId":12345})").orderId, "12345");
    EXPECT_EQ(read(R"({"orderId":"A-1"})").orderId, "A-1");
    EXPECT_EQ(read(R"({"orderId":null})").orderId, std::nullopt);
    EXPECT_EQ(read(R"({"orderChainId":true})").orderChainId, "true");
    EXPECT_EQ(read(R"({"orderChainId":{"a":1}})").orderChainId, R"({"a":1})");
}

TEST(ReadingRules, NumberOrAbsentNeverFails) {
    // A quoted "NaN" or an array for a number field gives an absent value instead of failing the
    // read.
    EXPECT_EQ(read(R"({"quantity":"NaN"})").quantity, std::nullopt);
    EXPECT_EQ(read(R"({"quantity":3})").quantity, 3.0);
    EXPECT_EQ(read(R"({"limitPrice":[1]})").limitPrice, std::nullopt);
    EXPECT_EQ(read(R"({"limitPrice":1.25})").limitPrice, 1.25);
}

TEST(ReadingRules, PlainIntegerRejectsFractionsAndExponents) {
    EXPECT_EQ(read(R"({"createdTime":1500000000000})").createdTime, 1500000000000);
    // An exponent, a fraction or a quoted number fails an integer field, and a number fails the
    // string field account.
    for (const char* text : {R"({"createdTime":1.5e12})", R"({"version":1.0})",
                             R"({"legCount":"2"})", R"({"account":5})"}) {
        EXPECT_FALSE(json::read_from_text<Order>(text).has_value()) << text;
    }
}

TEST(ReadingRules, PositionAndInstrumentTypes) {
    auto p = json::read_from_text<Position>(
        R"({"quantity":2,"positionKey":{"instrumentId":123,"positionCode":"P1"},"takeProfit":{"x":[1,2]}})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->quantity, 2.0);
    // A numeric instrumentId becomes text, and takeProfit keeps its raw JSON.
    EXPECT_EQ(p->positionKey->instrumentId, "123");
    EXPECT_EQ(p->takeProfit->text, R"({"x":[1,2]})");
    // Unlike Order's quantity, Position's quantity rejects a quoted number.
    EXPECT_FALSE(json::read_from_text<Position>(R"({"quantity":"2"})"));

    EXPECT_TRUE(json::read_from_text<Instrument>(R"({"additionalFields":{"a":"b"}})"));
    EXPECT_FALSE(json::read_from_text<Instrument>(R"({"additionalFields":{"a":1}})"));
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value.
    EXPECT_FALSE(json::read_from_text<Instrument>(R"({"precision":4294967296})"));

    auto m = json::read_from_text<AccountMetrics>(R"({"equity":null,"openPl":-5})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->equity, std::nullopt);
    EXPECT_EQ(m->openPl, -5.0);
}

TEST(EpochMsToIso, DropsMilliseconds) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},        {999, "1970-01-01T00:00:00Z"},
        {86400000, "1970-01-02T00:00:00Z"}, {1700000000123, "2023-11-14T22:13:20Z"},
        {-1, "1969-12-31T23:59:59Z"},       {INT64_MAX, ""},
    };
    // Milliseconds are dropped by flooring, so -1 ms is the second before the epoch. A value out
    // of range gives an empty string.
    for (auto [ms, iso] : cases) EXPECT_EQ(epoch_ms_to_iso(ms), iso) << ms;
}

TEST(JournalJson, AllAbsentIsTwentyThreeNulls) {
    // Every key is written in a fixed order even when absent, as null.
    EXPECT_EQ(
        order_to_journal_json(Order{}),
        R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
        R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
        R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
        R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
        R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"timeInForce":null})");
}

TEST(JournalJson, NumbersNonFiniteAndRoundTrip) {
    const std::string in =
        R"({"account":"A\"1","orderId":7,"version":3,"finalStatus":false,"legs":[{"instrument":"AAPL",)"
        R"("price":1.0,"quantity":2}],"quantity":1.0,"limitPrice":"NaN","averagePrice":0.1,)"
        R"("instruments":{"1":"AAPL"},"createdTime":5,"modifiedTime":6,"lastFillTime":7})";
    Order o = read(in);
    const std::string out = order_to_journal_json(o);
    // The numeric orderId 7 is written as the text "7", and the quote in the account is escaped.
    EXPECT_NE(out.find(R"("account":"A\"1","orderId":"7")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("version":3,)"), std::string::npos);
    EXPECT_NE(out.find(R"("finalStatus":false)"), std::string::npos);
    // Legs write every key, and the integer quantity 2 comes out as 2.0.
    EXPECT_NE(
        out.find(
            R"("legs":[{"instrument":"AAPL","positionEffect":null,"price":1.0,"legRatio":null,"quantity":2.0,)"),
        std::string::npos)
        << out;
    // The quoted "NaN" limitPrice was read as absent, so it is written as null.
    EXPECT_NE(out.find(R"("quantity":1.0,"limitPrice":null,"averagePrice":0.1,)"),
              std::string::npos);
    for (const char* dropped : {"instruments", "createdTime", "modifiedTime", "lastFillTime"}) {
        EXPECT_EQ(out.find(dropped), std::string::npos) << dropped;
    }
    // What was written reads back to the same order, minus the never-written fields.
    Order expected = o;
    expected.instruments.reset();
    expected.createdTime.reset();
    expected.modifiedTime.reset();
    expected.lastFillTime.reset();
    EXPECT_EQ(read(out), expected);

    o.limitPrice = std::nan("");
    o.quantity = INFINITY;
    const std::string nonfinite = order_to_journal_json(o);
    // A non-finite quantity or limitPrice is written as null.
    EXPECT_NE(nonfinite.find(R"("quantity":null,"limitPrice":null)"), std::string::npos);
}
