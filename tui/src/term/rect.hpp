#pragma once

#include <algorithm>
#include <cstdint>

namespace kestrel::term {

// A screen area in cells; x grows to the right, y downwards.
struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
    constexpr bool is_empty() const { return width == 0 || height == 0; }
    constexpr std::uint16_t left() const { return x; }
    constexpr std::uint16_t top() const { return y; }
    // One past the last column / row, saturated at the coordinate limit.
    constexpr std::uint16_t right() const {
        return static_cast<std::uint16_t>(
            std::min<std::uint32_t>(std::uint32_t{x} + width, 0xFFFF));
    }
    constexpr std::uint16_t bottom() const {
        return static_cast<std::uint16_t>(
            std::min<std::uint32_t>(std::uint32_t{y} + height, 0xFFFF));
    }
    constexpr bool contains(std::uint16_t px, std::uint16_t py) const {
        return px >= x && px < right() && py >= y && py < bottom();
    }
    // The area shrunk by `margin` cells on every side (empty when nothing is left).
    constexpr Rect inner(std::uint16_t margin) const {
        if (width < 2 * margin || height < 2 * margin) {
            return Rect{x, y, 0, 0};
        }
        return Rect{static_cast<std::uint16_t>(x + margin), static_cast<std::uint16_t>(y + margin),
                    static_cast<std::uint16_t>(width - 2 * margin),
                    static_cast<std::uint16_t>(height - 2 * margin)};
    }
    constexpr Rect intersection(const Rect& o) const {
        const auto l = std::max(left(), o.left());
        const auto t = std::max(top(), o.top());
        const auto r = std::min(right(), o.right());
        const auto b = std::min(bottom(), o.bottom());
        if (r <= l || b <= t) return Rect{l, t, 0, 0};
        return Rect{l, t, static_cast<std::uint16_t>(r - l), static_cast<std::uint16_t>(b - t)};
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace kestrel::term
