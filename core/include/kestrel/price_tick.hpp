#pragma once

#include <expected>
#include <string>

namespace kestrel {

// The tick used when an instrument's own is unknown or unusable.
inline constexpr double kDefaultPriceTick = 0.01;

// The tick to round to: `tick` when it is a finite number from 1e-9 to 10000, else
// kDefaultPriceTick (a tick of 0, NaN or 1e300 would round every price to nonsense).
double usable_tick(double tick);

// How many decimals the tick has (0.01 → 2, 0.25 → 2, 0.005 → 3, 5 → 0), at most 9.
int tick_decimals(double tick);

// A price on the tick: `price` rounded to the nearest multiple of usable_tick(tick), halves away
// from zero, and cut to the tick's decimals so no binary noise (196.54000000000002) is left. A
// price that is not finite, or so large it has no nearest multiple, is refused with a text that
// says why.
std::expected<double, std::string> round_to_tick(double price, double tick);

// The price on the tick as text with exactly the tick's decimals ("196.54", "4500.25", "12"),
// ready to send or show; refused like round_to_tick.
std::expected<std::string, std::string> price_on_tick_text(double price, double tick);

}  // namespace kestrel
