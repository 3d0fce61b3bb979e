// The gate every order, cancel and close passes just before it leaves, and the prices it lets
// an order take from a quote.
#include "kestrel/order_gate.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_broker.hpp"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// refuse() gets the key press (its time and the account shown on screen), the connector handle and
// the current time. It returns the refusal text, or nullopt to let the order go.
TEST(OrderGate, RefusesWhatTheScreenNoLongerMeans) {
    testing::TestBroker handle;
    handle.account = "PA1001";
    const auto now = Clock::now();
    struct Case {
        const char* name;
        bool live;
        Clock::duration age;
        std::optional<std::string> on_screen;
        std::optional<std::string> refusal;
    };
    // A key is accepted up to exactly 1000 ms old and refused at 1001 ms. It is refused when the
    // session is not live, or when the screen's account differs from the handle's PA1001. No
    // account on screen skips that comparison.
    const Case cases[] = {
        {"fresh key on the traded account", true, 200ms, "PA1001", std::nullopt},
        {"exactly a second old", true, 1000ms, "PA1001", std::nullopt},
        {"queued behind a slow answer", true, 1001ms, "PA1001", kWaitedTooLongText},
        {"badge not connected", false, 0ms, "PA1001", kSessionNotLiveText},
        {"platform switched the account", true, 0ms, "LV2002",
         "Order not sent: the screen shows account LV2002, the session trades PA1001"},
        {"no account on screen yet", true, 0ms, std::nullopt, std::nullopt},
    };
    // One gate serves every case; set_live is reset per case so an earlier case cannot leak into
    // the next.
    OrderGate gate;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        gate.set_live(k.live);
        EXPECT_EQ(gate.refuse({now - k.age, k.on_screen}, handle, now), k.refusal);
    }
    // A connector that keeps no account of its own is not compared.
    handle.account.reset();
    // With the handle's account reset, a different screen account (LV2002) no longer refuses.
    gate.set_live(true);
    EXPECT_EQ(gate.refuse({now, "LV2002"}, handle, now), std::nullopt);
    // Held until the trader has dealt with what the platform did, however fresh the key.
    gate.hold("the platform switched the account");
    // A hold refuses even a zero-age key and is shown after "Order not sent: ".
    EXPECT_EQ(gate.refuse({now, std::nullopt}, handle, now),
              "Order not sent: the platform switched the account");
    // Holding nullopt releases the gate, so the same key passes again.
    gate.hold(std::nullopt);
    EXPECT_EQ(gate.refuse({now, std::nullopt}, handle, now), std::nullopt);
}

// A quote for X with only bid and ask; the two remaining fields are left empty.
PriceQuote two_sided(std::optional<double> bid, std::optional<double> ask) {
    return PriceQuote{"X", bid, ask, std::nullopt, std::nullopt};
}

// quote_price takes the chosen side, adds the offset and rounds to the nearest tick. It fails when
// either side is missing or NaN, when bid is above ask, when the result is not finite, or when it
// exceeds 1000 times the quoted side.
TEST(OrderGate, QuotePricesAreTwoSidedUncrossedAndOnTheTick) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        PriceQuote quote;
        QuoteSide side;
        std::optional<double> offset;
        double tick;
        std::expected<double, std::string> price;
    };
    // Worked numbers: 10.37 on a 0.25 tick is 41.48 ticks, which rounds to 41, giving 10.25.
    // 1.797e308 + 1e308 overflows, so there is no usable price. 10.1 + 20000 = 20010.1 exceeds
    // 1000 × 10.1 = 10100. 1.0 + 999 = 1000 equals 1000 × 1.0, so the limit is inclusive. Zero is
    // a valid result, not an error.
    const Case cases[] = {
        {"bid plus an offset without binary noise", two_sided(14.80, 14.90), QuoteSide::Bid, 0.05,
         0.01, 14.85},
        {"ask on a quarter tick", two_sided(10.0, 10.37), QuoteSide::Ask, std::nullopt, 0.25,
         10.25},
        {"sub-penny tick kept", two_sided(1.2345, 1.2346), QuoteSide::Ask, std::nullopt, 0.0001,
         1.2346},
        {"tiny ask rounds to nothing", two_sided(1e-9, 2e-9), QuoteSide::Ask, std::nullopt, 0.01,
         0.0},
        {"ask missing", two_sided(10.0, std::nullopt), QuoteSide::Bid, std::nullopt, 0.01,
         std::unexpected("no two-sided quote for X")},
        {"bid not a number", two_sided(nan, 10.0), QuoteSide::Ask, std::nullopt, 0.01,
         std::unexpected("no two-sided quote for X")},
        {"crossed", two_sided(10.5, 10.0), QuoteSide::Ask, std::nullopt, 0.01,
         std::unexpected("crossed quote for X (bid 10.5 above ask 10)")},
        {"bid equal to ask", two_sided(10.0, 10.0), QuoteSide::Bid, std::nullopt, 0.01, 10.0},
        {"offset beyond every price", two_sided(1.0, 1.797e308), QuoteSide::Ask, 1e308, 0.01,
         std::unexpected("no usable price for X")},
        {"an offset that makes the price over 1,000 times the quote", two_sided(10.0, 10.1),
         QuoteSide::Ask, 20000.0, 0.01,
         std::unexpected("limit 20010.1 is more than 1000 times the last quote of X (10.1)")},
        {"exactly 1,000 times the quote still goes", two_sided(0.99, 1.0), QuoteSide::Ask, 999.0,
         0.01, 1000.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The expected values are compared as exact doubles, so 14.85 must come out exactly as the
        // literal 14.85.
        EXPECT_EQ(quote_price(k.quote, k.side, k.offset, k.tick), k.price);
    }
}

// limit_price_on_tick rounds a typed price to the nearest tick: 10.13 is 40.52 quarter ticks,
// which rounds to 41, giving 10.25. When a quote is given, its last trade (0.5 here) caps the
// price at 1000 × 0.5 = 500.
TEST(OrderGate, TypedPricesGoOnTheTickAndNeverFarBeyondTheLastQuote) {
    const PriceQuote traded{"X", 0.40, 0.60, 0.5, std::nullopt};
    struct Case {
        const char* name;
        double price;
        double tick;
        const PriceQuote* quote;
        std::expected<double, std::string> expected;
    };
    // 600 is over 500 and refused, while 499.99 passes. Without a quote any finite price passes,
    // and infinity has no usable price.
    const Case cases[] = {
        {"a typed price goes on a quarter tick", 10.13, 0.25, nullptr, 10.25},
        {"the last trade is what the price is held against", 600.0, 0.01, &traded,
         std::unexpected("limit 600 is more than 1000 times the last quote of X (0.5)")},
        {"within 1,000 times the last trade", 499.99, 0.01, &traded, 499.99},
        {"no quote: nothing to hold it against", 1e6, 0.01, nullptr, 1e6},
        {"not a number", std::numeric_limits<double>::infinity(), 0.01, nullptr,
         std::unexpected("no usable price for X")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(limit_price_on_tick("X", k.price, k.tick, k.quote), k.expected);
    }
}

}  // namespace
}  // namespace kestrel
