// The order-history window: local midnight to now, across daylight-saving changes.

#include <gtest/gtest.h>

#include <chrono>

#include "app.hpp"

namespace kestrel::tui {
namespace {

using namespace std::chrono;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm};
}

int64_t ms(sys_seconds t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

TEST(OrderRange, MidnightInTheZoneUpToNow) {
    struct Case {
        const char* name;
        const char* zone;
        sys_seconds now;
        int64_t lookback_ms;
    };
    const Case cases[] = {
        // New York winter is UTC-5: 23:30 local is 04:30 UTC the next day.
        {"winter 23:30", "America/New_York", utc(2026, 1, 16, 4, 30), 23 * kHour + 30 * kMinute},
        {"winter 00:30", "America/New_York", utc(2026, 1, 15, 5, 30), 30 * kMinute},
        {"summer 00:30", "America/New_York", utc(2026, 7, 15, 4, 30), 30 * kMinute},
        // On the spring-forward day the day is one hour short: 03:30 local is 2.5 h after 00:00.
        {"spring forward 03:30", "America/New_York", utc(2026, 3, 8, 7, 30),
         2 * kHour + 30 * kMinute},
        // On the fall-back day 23:00 local is 24 hours after midnight.
        {"fall back 23:00", "America/New_York", utc(2026, 11, 2, 4, 0), 24 * kHour},
        {"exact midnight", "America/New_York", utc(2026, 1, 15, 5, 0), 0},
        // Havana falls back from 01:00 to 00:00: midnight happens twice, the earlier one counts.
        {"ambiguous midnight", "America/Havana", utc(2026, 11, 1, 7, 0), 3 * kHour},
        // Havana springs forward from 00:00 to 01:00: no midnight at all.
        {"nonexistent midnight", "America/Havana", utc(2026, 3, 8, 12, 0), 18 * kHour},
        {"unknown zone", "Nowhere/Atlantis", utc(2026, 3, 8, 12, 0), 18 * kHour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [start, end] = order_range_ms(c.now, c.zone);
        EXPECT_EQ(end, ms(c.now));
        EXPECT_EQ(end - start, c.lookback_ms);
    }
}

TEST(OrderRange, TodayEndsNow) {
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    auto [start, end] = today_order_range_ms();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    EXPECT_GE(end, before.count());
    EXPECT_LE(end, after.count());
    EXPECT_LE(start, end);
    EXPECT_LT(end - start, 25 * kHour);
}

}  // namespace
}  // namespace kestrel::tui
