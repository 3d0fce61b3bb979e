/*
 * Checks how short-locate push messages decode into ShortLocateRequest values. It covers
 * SHORT_LOCATE_ORDER arrays, where each element becomes one request, and a family of
 * single-request update types that share one reader. It also covers how missing or zero times fall
 * back or stay empty, when a quote exists, and how state and status texts map to
 * ShortLocateStatus. Any element or body that cannot be read turns the whole message into an
 * UnhandledMessage.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "messages_helpers.hpp"

namespace kestrel::dxtrade {
namespace {

// Formats the current wall-clock time in the same text form as a decoded created_at, so the two
// can be compared as strings.
std::string now_text() {
    using namespace std::chrono;
    return epoch_ms_to_iso(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A creation time stamped "now" by the decoder lies between two readings of the clock.
void expect_now(const std::string& created_at, const std::string& before,
                const std::string& after) {
    // Fixed-width ISO text such as "2024-03-05T14:30:00Z" sorts in time order, so string
    // comparison suffices; within one second all three are equal, which EXPECT_LE allows.
    EXPECT_LE(before, created_at);
    EXPECT_LE(created_at, after);
}

// Wraps the JSON array body in a SHORT_LOCATE_ORDER envelope and returns the decoded requests in
// array order.
std::vector<ShortLocateRequest> locate_orders(const std::string& body) {
    return decode_as<ShortLocateOrdersMessage>(envelope("SHORT_LOCATE_ORDER", body)).requests;
}

// Any of the update type names may be passed; all decode to ShortLocateUpdateMessage.
ShortLocateRequest locate_update(std::string_view type, const std::string& body) {
    return decode_as<ShortLocateUpdateMessage>(envelope(type, body)).request;
}

TEST(ShortLocateOrder, ConvertsEveryElement) {
    auto requests = locate_orders(R"([
        {"orderId":42,"accountId":"A1","accountCode":"C","createdTime":1709649000000,"state":"LOCATE_OFFER_RECEIVED",
         "symbol":"GME","requestedQuantity":300,"offerQuantity":100,"filledQuantity":0,"offerPrice":0.02,
         "fillPrice":0,"totalPrice":2.0,"provider":"LOC1","expiresIn":1709649060000,"rejectReason":null},
        {"orderId":-7}])");
    ASSERT_EQ(requests.size(), 2u);
    // createdTime 1709649000000 ms becomes 14:30:00Z on 5 March 2024, and expiresIn is 60000 ms
    // later, giving 14:31:00Z. provider becomes destination, requestedQuantity 300 becomes
    // quantity, and the quote takes offerQuantity, offerPrice and totalPrice.
    EXPECT_EQ(requests[0],
              (ShortLocateRequest{"42", "GME", "LOC1", "2024-03-05T14:30:00Z",
                                  ShortLocateQuote{"2024-03-05T14:31:00Z", 100, 0.02, 2.0}, 300,
                                  ShortLocateStatus::Quoted}));
    // A negative numeric id is kept as its decimal text, and every absent field takes its empty or
    // zero default.
    EXPECT_EQ(requests[1].id, "-7");
    EXPECT_EQ(requests[1].symbol, "");
    EXPECT_EQ(requests[1].destination, "");
    EXPECT_EQ(requests[1].quantity, 0);
    EXPECT_EQ(requests[1].status, ShortLocateStatus::Pending);
    EXPECT_FALSE(requests[1].quote);
}

TEST(ShortLocateOrder, QuoteOnlyWithAnOffer) {
    // A zero offerQuantity means no quote, even when a price is given.
    EXPECT_FALSE(locate_orders(R"([{"orderId":1,"offerQuantity":0,"offerPrice":1}])").at(0).quote);
    // A positive offerQuantity alone is enough for a quote; expiresIn 0 leaves expires_at empty
    // rather than the epoch.
    auto with_offer = locate_orders(R"([{"orderId":1,"offerQuantity":100,"expiresIn":0}])").at(0);
    ASSERT_TRUE(with_offer.quote);
    EXPECT_EQ(with_offer.quote->expires_at, "");
    EXPECT_EQ(with_offer.quote->quantity, 100);
}

// A missing, zero or negative createdTime is replaced by the decode time.
TEST(ShortLocateOrder, CreationTimeFallsBackToNow) {
    for (const char* body : {R"([{"orderId":1}])", R"([{"orderId":1,"createdTime":0}])",
                             R"([{"orderId":1,"createdTime":-5}])"}) {
        const std::string before = now_text();
        auto request = locate_orders(body).at(0);
        expect_now(request.created_at, before, now_text());
    }
    // Beyond the calendar: empty, not "now".
    EXPECT_EQ(
        locate_orders(R"([{"orderId":1,"createdTime":9223372036854775807}])").at(0).created_at, "");
}

// Covers a missing id, a string or fractional id, wrongly typed price or reason fields, and an
// object where an array is expected. One bad element rejects the whole message.
TEST(ShortLocateOrder, MalformedElementsFailTheMessage) {
    for (const char* body :
         {R"([{"symbol":"A"}])", R"([{"orderId":"1"}])", R"([{"orderId":1.5}])",
          R"([{"orderId":1,"offerPrice":"x"}])", R"([{"orderId":1,"fillPrice":"x"}])",
          R"([{"orderId":1,"rejectReason":5}])", R"({"orderId":1})"}) {
        auto message = decode_one(envelope("SHORT_LOCATE_ORDER", body));
        EXPECT_TRUE(std::holds_alternative<UnhandledMessage>(message)) << body;
    }
}

// Matching is exact and case-sensitive: unknown texts, lower case and DECLINED all fall to Pending
// here, unlike the update mapping below.
TEST(ShortLocateOrder, StateMapping) {
    const std::pair<const char*, ShortLocateStatus> cases[] = {
        {"PRICE_INQUIRED", ShortLocateStatus::Pending},
        {"SOMETHING_NEW", ShortLocateStatus::Pending},
        {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
        {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
        {"LOCATE_FILLED", ShortLocateStatus::Accepted},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"REJECTED", ShortLocateStatus::Failed},
        {"rejected", ShortLocateStatus::Pending},
        {"DECLINED", ShortLocateStatus::Pending},
    };
    for (const auto& [state, status] : cases) {
        auto request =
            locate_orders(R"([{"orderId":1,"state":")" + std::string(state) + "\"}]").at(0);
        EXPECT_EQ(request.status, status) << state;
    }
}

// The id is read from "id" for each of the four type names.
TEST(ShortLocateUpdate, EveryTypeOfTheFamily) {
    for (const char* type : {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS",
                             "SHORT_LOCATE_REQUEST"}) {
        EXPECT_EQ(locate_update(type, R"({"id":"R1"})").id, "R1") << type;
    }
}

// With no "id", "requestId" supplies it; with no createdTime, the decode time is used.
TEST(ShortLocateUpdate, StatusOnlyNotice) {
    const std::string before = now_text();
    auto request = locate_update("SHORT_LOCATE_STATUS", R"({"requestId":"R9","status":"TIMEOUT"})");
    EXPECT_EQ(request.id, "R9");
    EXPECT_EQ(request.status, ShortLocateStatus::Expired);
    EXPECT_EQ(request.symbol, "");
    EXPECT_EQ(request.destination, "");
    EXPECT_EQ(request.quantity, 0);
    EXPECT_FALSE(request.quote);
    expect_now(request.created_at, before, now_text());
}

// total_cost is derived as ratePerShare × availableQuantity = 0.05 × 200 = 10.0, and ratePerShare
// is preferred over "rate".
TEST(ShortLocateUpdate, QuoteTotalFromRateAndQuantity) {
    auto request =
        locate_update("SHORT_LOCATE_QUOTE",
                      R"({"id":"R1","ratePerShare":0.05,"availableQuantity":200,"rate":9})");
    ASSERT_TRUE(request.quote);
    EXPECT_DOUBLE_EQ(request.quote->price, 0.05);
    EXPECT_EQ(request.quote->quantity, 200);
    EXPECT_DOUBLE_EQ(request.quote->total_cost, 10.0);
    EXPECT_EQ(request.quote->expires_at, "");
}

// When both are present, id beats requestId, requestedQuantity (50) beats quantity (60) for both
// the request and its quote, and a given totalCost of 7 is used as is. The expiresAt text "soon"
// is taken verbatim over expirationTime. createdTime 86400000 ms is one day after the epoch.
TEST(ShortLocateUpdate, FieldPreferences) {
    auto full = locate_update("SHORT_LOCATE_UPDATE",
                              R"({"id":"I","requestId":"R","symbol":"GME","destination":"D",
        "requestedQuantity":50,"quantity":60,"status":"OFFER","rate":0.1,"totalCost":7,"expiresAt":"soon",
        "expirationTime":0,"createdTime":86400000,"message":"m"})");
    EXPECT_EQ(full, (ShortLocateRequest{"I", "GME", "D", "1970-01-02T00:00:00Z",
                                        ShortLocateQuote{"soon", 50, 0.1, 7.0}, 50,
                                        ShortLocateStatus::Quoted}));

    // With only the fallbacks, quantity 60 and rate 0.5 give a total of 30, and expirationTime
    // 86400000 is formatted as 1970-01-02T00:00:00Z.
    auto fallback =
        locate_update("SHORT_LOCATE_UPDATE",
                      R"({"requestId":"R","quantity":60,"rate":0.5,"expirationTime":86400000})");
    EXPECT_EQ(fallback.id, "R");
    EXPECT_EQ(fallback.quantity, 60);
    ASSERT_TRUE(fallback.quote);
    EXPECT_EQ(fallback.quote->quantity, 60);
    EXPECT_DOUBLE_EQ(fallback.quote->total_cost, 30.0);
    EXPECT_EQ(fallback.quote->expires_at, "1970-01-02T00:00:00Z");

    // A quantity with no rate still makes a quote, with price and total left at zero.
    auto only_quantity =
        locate_update("SHORT_LOCATE_UPDATE", R"({"id":"I","availableQuantity":5})");
    ASSERT_TRUE(only_quantity.quote);
    EXPECT_EQ(only_quantity.quote->price, 0.0);
    EXPECT_EQ(only_quantity.quote->total_cost, 0.0);
}

TEST(ShortLocateUpdate, StatusMapping) {
    const std::pair<const char*, ShortLocateStatus> cases[] = {
        {"PENDING", ShortLocateStatus::Pending},
        {"SUBMITTED", ShortLocateStatus::Pending},
        {"PROCESSING", ShortLocateStatus::Pending},
        {"WHATEVER", ShortLocateStatus::Pending},
        {"QUOTED", ShortLocateStatus::Quoted},
        {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},
        {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},
        {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},
        {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},
        {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
        {"quoted", ShortLocateStatus::Pending},
    };
    // Upper case only: "quoted" matches nothing and becomes Pending, like any unknown text.
    for (const auto& [status, expected] : cases) {
        auto request = locate_update("SHORT_LOCATE_UPDATE",
                                     R"({"id":"I","status":")" + std::string(status) + "\"}");
        EXPECT_EQ(request.status, expected) << status;
    }
    // An absent status also decodes as Pending.
    EXPECT_EQ(locate_update("SHORT_LOCATE_UPDATE", R"({"id":"I"})").status,
              ShortLocateStatus::Pending);
}

// Bodies with no id, a numeric id, a fractional quantity, a non-string message, a bare string or
// null all leave the message unhandled.
TEST(ShortLocateUpdate, UndecodableOrIdlessIsUnhandled) {
    for (const char* body : {R"({"symbol":"A"})", R"({"id":5})", R"({"id":"I","quantity":1.5})",
                             R"({"id":"I","message":1})", R"("R1")", "null"}) {
        auto message = decode_one(envelope("SHORT_LOCATE_UPDATE", body));
        EXPECT_TRUE(std::holds_alternative<UnhandledMessage>(message)) << body;
    }
}

}  // namespace
}  // namespace kestrel::dxtrade
