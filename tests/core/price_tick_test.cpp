/*
 * Checks that round_to_tick and price_on_tick_text snap a price to the nearest multiple of the
 * tick and write it with tick_decimals digits. A tick that is zero, negative, NaN, infinite or
 * absurd falls back to 0.01. Non-finite or huge prices are refused.
 */
#include "kestrel/price_tick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrel;

// Worked example: 4500.13 on 0.25 is 18000.52 ticks, which rounds to 18001 and gives 4500.25.
// 4500.12 is 18000.48 ticks, which rounds to 18000 and gives 4500.00, with two decimals because a
// 0.25 tick needs two.
TEST(PriceTick, RoundsToTheTickAndWritesItsDecimals) {
    struct Case {
        double price;
        double tick;
        const char* text;
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {196.54000000000002, 0.01, "196.54", 196.54},  // an offset added in binary
        {196.49 + 0.05, 0.01, "196.54", 196.54},
        {0.1 + 0.2, 0.1, "0.3", 0.3},         // 3 * 0.1 is not 0.3 in binary
        {4500.13, 0.25, "4500.25", 4500.25},  // nearest quarter
        {4500.12, 0.25, "4500.00", 4500.0},
        {1.2345, 0.005, "1.235", 1.235},
        {1.00004, 0.00005, "1.00005", 1.00005},
        {23.125, 0.01, "23.13", 23.13},     // halves away from zero
        {-0.004, 0.01, "0.00", 0.0},        // never "-0.00"
        {-12.347, 0.01, "-12.35", -12.35},  // spreads may be negative
        {17342, 5, "17340", 17340.0},
        {196.537, 0, "196.54", 196.54},  // unknown tick: 0.01
        {196.537, -0.01, "196.54", 196.54},
        {196.537, nan, "196.54", 196.54},
        {196.537, inf, "196.54", 196.54},
        {196.537, 1e300, "196.54", 196.54},  // absurd tick: 0.01, never 301 digits
        {196.537, 1e-300, "196.54", 196.54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.price << " on " << c.tick);
        auto text = price_on_tick_text(c.price, c.tick);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.text);
        auto value = round_to_tick(c.price, c.tick);
        ASSERT_TRUE(value) << value.error();
        // The value must be exactly the double of the decimal text. For example, 0.1 + 0.2 on 0.1
        // must give 0.3, not 3 * 0.1, which is 0.30000000000000004.
        EXPECT_EQ(*value, c.value);  // exactly the double of the decimal text
        // Negative zero is ruled out alongside the "-0.00" text.
        EXPECT_FALSE(std::signbit(*value) && *value == 0);
    }
}

// Each refusal must mention "price", and round_to_tick must refuse the same inputs.
TEST(PriceTick, RefusesPricesThatAreNotFiniteOrTooLarge) {
    for (double price :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e300}) {
        SCOPED_TRACE(price);
        auto text = price_on_tick_text(price, 0.01);
        ASSERT_FALSE(text);
        EXPECT_NE(text.error().find("price"), std::string::npos);
        EXPECT_FALSE(round_to_tick(price, 0.01));
    }
}

TEST(PriceTick, DecimalsOfATick) {
    const std::pair<double, int> cases[] = {{0.01, 2}, {0.25, 2}, {0.005, 3}, {0.00005, 5}, {1, 0},
                                            {5, 0},    {0.1, 1},  {0, 2},     {1e300, 2}};
    for (auto [tick, decimals] : cases) EXPECT_EQ(tick_decimals(tick), decimals) << tick;
}
