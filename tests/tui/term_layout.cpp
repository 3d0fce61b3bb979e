/*
 * Checks Layout, which splits a Rect along one axis into one part per constraint: fixed lengths,
 * minimums and percentages, with optional spacing between parts and a Flex mode for leftover room.
 * Each test here gets back as many Rects as it gave constraints, even when the area is too small
 * or empty.
 */
#include <gtest/gtest.h>

#include "term/layout.hpp"

namespace kestrel::term {
namespace {

using C = Constraint;

// The main screen's rows: header, metrics box, quote line, tables, status line.
const std::vector<Constraint> SCREEN_ROWS = {C::length(1), C::length(4), C::length(1), C::min(6),
                                             C::length(1)};

// Collects only the heights so a whole split can be compared in one check.
std::vector<std::uint16_t> heights(const std::vector<Rect>& parts) {
    std::vector<std::uint16_t> h;
    for (const auto& r : parts) h.push_back(r.height);
    return h;
}

TEST(TermLayout, ScreenRowsGiveTheRestToTheMinimumRow) {
    // Of the 40 rows, the fixed rows take 1+4+1+1=7, so the min(6) row gets 40-7=33, starting at y
    // 6, and the status line lands at y 39.
    const auto rows = Layout::vertical(SCREEN_ROWS).split(Rect{0, 0, 120, 40});
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(heights(rows), (std::vector<std::uint16_t>{1, 4, 1, 33, 1}));
    EXPECT_EQ(rows[3], (Rect{0, 6, 120, 33}));
    EXPECT_EQ(rows[4], (Rect{0, 39, 120, 1}));
}

TEST(TermLayout, TooSmallAreaKeepsTheMinimumAndCutsTheLastRows) {
    // With only 10 rows, the min(6) row keeps its 6 and the fixed rows share the other 4 in order:
    // 1, then 3 of the 4, then 0 and 0.
    const auto rows = Layout::vertical(SCREEN_ROWS).split(Rect{0, 0, 80, 10});
    EXPECT_EQ(heights(rows), (std::vector<std::uint16_t>{1, 3, 0, 6, 0}));
    for (const auto& r : rows) EXPECT_LE(r.bottom(), 10);
}

TEST(TermLayout, PercentagesRoundAndFillTheArea) {
    struct Case {
        std::uint16_t height;
        std::uint16_t top;
        std::uint16_t bottom;
    };
    // 40% of 25 is 10 and the rest is 15; 40% of 23 is 9.2, giving 9 and 14; 40% of 22 is 8.8,
    // giving 9 and 13; 40% of 1 gives 0 and 1. The two heights always add up to the area.
    for (const auto& c : {Case{25, 10, 15}, Case{23, 9, 14}, Case{22, 9, 13}, Case{1, 0, 1}}) {
        const auto rows = Layout::vertical({C::percentage(40), C::percentage(60)})
                              .split(Rect{2, 5, 50, c.height});
        EXPECT_EQ(heights(rows), (std::vector<std::uint16_t>{c.top, c.bottom})) << c.height;
        // The second part starts directly below the first, at the area's y of 5 plus the first
        // height.
        EXPECT_EQ(rows[1].y, 5 + c.top);
    }
}

TEST(TermLayout, HorizontalSpacingAndStartFlexLeaveTheRestEmpty) {
    const auto cols = Layout::horizontal({C::percentage(10), C::percentage(20), C::percentage(60)})
                          .spacing(1)
                          .flex(Flex::Start)
                          .split(Rect{1, 3, 102, 1});
    // 100 cells after the two gaps.
    EXPECT_EQ(cols[0], (Rect{1, 3, 10, 1}));
    EXPECT_EQ(cols[1], (Rect{12, 3, 20, 1}));
    EXPECT_EQ(cols[2], (Rect{33, 3, 60, 1}));

    // Without Flex::Start the last part takes what is left: 20 minus the first 5 is 15.
    const auto legacy = Layout::horizontal({C::length(5), C::length(5)}).split(Rect{0, 0, 20, 1});
    EXPECT_EQ(legacy[1], (Rect{5, 0, 15, 1}));
}

TEST(TermLayout, EmptyAreaGivesEmptyParts) {
    // A 0x0 area still yields five parts, each of them empty.
    const auto rows = Layout::vertical(SCREEN_ROWS).split(Rect{0, 0, 0, 0});
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& r : rows) EXPECT_TRUE(r.is_empty());
}

}  // namespace
}  // namespace kestrel::term
