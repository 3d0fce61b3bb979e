#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "term/rect.hpp"

namespace kestrel::term {

// How much of the split direction one part asks for.
struct Constraint {
    enum class Kind { Length, Min, Percentage };
    Kind kind = Kind::Length;
    std::uint16_t value = 0;

    static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
    static constexpr Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p}; }
};

enum class Direction { Vertical, Horizontal };

// What happens to space the constraints leave over: Legacy gives it to the first Min part, or the
// last part when there is none; Start leaves it empty after the last part.
enum class Flex { Legacy, Start };

// Splits an area into consecutive parts. Lengths and percentages (of the space left after the
// spacing, rounded) are met first, in order, as far as the area allows; Min parts get at least
// their minimum when it fits and then any space left over.
class Layout {
  public:
    Layout(Direction direction, std::vector<Constraint> constraints)
        : direction_(direction), constraints_(std::move(constraints)) {}
    static Layout vertical(std::vector<Constraint> c) {
        return {Direction::Vertical, std::move(c)};
    }
    static Layout horizontal(std::vector<Constraint> c) {
        return {Direction::Horizontal, std::move(c)};
    }

    // Empty cells between neighbouring parts.
    Layout& spacing(std::uint16_t cells) {
        spacing_ = cells;
        return *this;
    }
    Layout& flex(Flex f) {
        flex_ = f;
        return *this;
    }

    // One rectangle per constraint, in order.
    std::vector<Rect> split(Rect area) const;

  private:
    Direction direction_;
    std::vector<Constraint> constraints_;
    std::uint16_t spacing_ = 0;
    Flex flex_ = Flex::Legacy;
};

}  // namespace kestrel::term
