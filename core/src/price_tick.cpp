#include "kestrel/price_tick.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace kestrel {

namespace {
constexpr double kSmallestTick = 1e-9;
constexpr double kLargestTick = 10000;
constexpr int kMostDecimals = 9;
}  // namespace

double usable_tick(double tick) {
    return std::isfinite(tick) && tick >= kSmallestTick && tick <= kLargestTick ? tick
                                                                                : kDefaultPriceTick;
}

int tick_decimals(double tick) {
    const double t = usable_tick(tick);
    double scaled = t;
    for (int decimals = 0; decimals < kMostDecimals; ++decimals) {
        // A tick read from text is the nearest double, so "whole after scaling" allows for the
        // last bits of the binary form.
        if (std::abs(scaled - std::round(scaled)) <= 1e-9 * scaled) return decimals;
        scaled *= 10;
    }
    return kMostDecimals;
}

std::expected<double, std::string> round_to_tick(double price, double tick) {
    if (!std::isfinite(price))
        return std::unexpected(fmt::format("price {} is not a number", price));
    const double t = usable_tick(tick);
    const double steps = std::round(price / t);
    const double on_tick = steps * t;
    if (!std::isfinite(on_tick) || std::abs(steps) >= 9007199254740992.0) {
        return std::unexpected(fmt::format("price {} is too large to put on the tick {}", price,
                                           fmt::format("{:.{}f}", t, tick_decimals(t))));
    }
    // steps * tick carries the tick's own binary error (3 * 0.1 = 0.30000000000000004): going
    // through the decimal text gives the double nearest the intended decimal price.
    // from_chars, unlike strtod, reads the same whatever locale the terminal set.
    const std::string text = fmt::format("{:.{}f}", on_tick, tick_decimals(t));
    double exact = 0;
    std::from_chars(text.data(), text.data() + text.size(), exact);
    return exact == 0 ? 0.0 : exact;  // no "-0.00"
}

std::expected<std::string, std::string> price_on_tick_text(double price, double tick) {
    auto rounded = round_to_tick(price, tick);
    if (!rounded) return std::unexpected(rounded.error());
    return fmt::format("{:.{}f}", *rounded, tick_decimals(tick));
}

}  // namespace kestrel
