/*
 * Splits a rectangle along one direction, one part per constraint. split sizes parts in passes:
 * Min parts first from the space left after spacing, then Lengths and Percentages in order from
 * what remains, then under Legacy the leftover goes to one part. The parts are then laid out one
 * after another with spacing between, clamped to the area.
 */
#include "term/layout.hpp"

#include <algorithm>

namespace kestrel::term {

std::vector<Rect> Layout::split(Rect area) const {
    const std::size_t n = constraints_.size();
    std::vector<Rect> parts;
    if (n == 0) return parts;
    const bool vertical = direction_ == Direction::Vertical;
    const std::uint32_t total = vertical ? area.height : area.width;
    // Gaps are capped at the total so the budget cannot underflow. Example: total 5, spacing 3,
    // three parts gives gaps 5 and budget 0.
    const std::uint32_t gaps = std::min<std::uint32_t>(total, std::uint32_t{spacing_} * (n - 1));
    std::uint32_t budget = total - gaps;
    const std::uint32_t space = budget;

    std::vector<std::uint32_t> sizes(n, 0);
    // Minimums first: a Min part is what the caller cannot do without.
    for (std::size_t i = 0; i < n; ++i) {
        if (constraints_[i].kind != Constraint::Kind::Min) continue;
        sizes[i] = std::min<std::uint32_t>(constraints_[i].value, budget);
        budget -= sizes[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = constraints_[i];
        std::uint32_t want = 0;
        if (c.kind == Constraint::Kind::Length) {
            want = c.value;
        } else if (c.kind == Constraint::Kind::Percentage) {
            // Rounded half up, of the space after gaps, capped at 100. Example: space 45 at 50%
            // gives (2250 + 50) / 100 = 23.
            want = (space * std::min<std::uint32_t>(c.value, 100) + 50) / 100;
        } else {
            continue;
        }
        sizes[i] = std::min(want, budget);
        budget -= sizes[i];
    }
    if (budget > 0 && flex_ == Flex::Legacy) {
        const auto first_min = std::find_if(constraints_.begin(), constraints_.end(), [](auto& c) {
            return c.kind == Constraint::Kind::Min;
        });
        const std::size_t grow =
            first_min != constraints_.end() ? std::size_t(first_min - constraints_.begin()) : n - 1;
        sizes[grow] += budget;
    }

    const std::uint32_t start = vertical ? area.y : area.x;
    const std::uint32_t end = start + total;
    std::uint32_t pos = start;
    parts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Spacing can push pos past the end; such parts start at the end with size 0.
        const std::uint32_t at = std::min(pos, end);
        const auto size = static_cast<std::uint16_t>(std::min(sizes[i], end - at));
        const auto p = static_cast<std::uint16_t>(at);
        parts.push_back(vertical ? Rect{area.x, p, area.width, size}
                                 : Rect{p, area.y, size, area.height});
        pos = at + size + spacing_;
    }
    return parts;
}

}  // namespace kestrel::term
