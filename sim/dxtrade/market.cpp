/*
 * Keeps one quote per scenario symbol and moves them with a seeded mt19937 random walk, so the
 * same seed, symbols and call sequence reproduce the same prices. Every bid and ask goes through
 * set_mid, which rounds to cents and keeps the bid at least 0.01.
 */
#include "market.hpp"

#include <algorithm>
#include <cmath>

namespace kestrel::sim::dxtrade {
namespace {

// With mid 10.00 and spread 0.04, bid is 9.98 and ask is 10.02. Because the bid is floored at
// 0.01, a tiny mid leaves the ask at bid plus spread, above the mid.
void set_mid(Quote& q, double mid, double spread) {
    q.bid = round_cents(std::max(0.01, mid - spread / 2.0));
    q.ask = round_cents(q.bid + spread);
}

}  // namespace

// std::round rounds halves away from zero, and the result is scaled back to a two-decimal value.
double round_cents(double value) { return std::round(value * 100.0) / 100.0; }

Market::Market(const std::vector<ScenarioSymbol>& symbols, std::uint32_t seed, std::int64_t now_ms)
    : symbols_(symbols), rng_(seed) {
    for (const auto& s : symbols_) {
        Quote q;
        set_mid(q, s.price, s.spread);
        q.last = round_cents(s.price);
        q.time_ms = now_ms;
        // The starting volume depends on the symbol id: id 5 gives 1,000,000 + 5 * 10,000 =
        // 1,050,000.
        q.volume = 1000000 + static_cast<std::int64_t>(s.id % 97) * 10000;
        q.last_size = 100;
        q.day_open = q.day_high = q.day_low = q.last;
        // The previous close is 99% of the scenario price: 100 gives 99.00.
        q.prev_close = round_cents(s.price * 0.99);
        quotes_.emplace(s.symbol, q);
    }
}

const ScenarioSymbol* Market::find(std::string_view symbol) const {
    for (const auto& s : symbols_) {
        if (s.symbol == symbol) return &s;
    }
    return nullptr;
}

const ScenarioSymbol* Market::find_by_id(std::int64_t id) const {
    for (const auto& s : symbols_) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Precondition: the symbol must be one given at construction, because the map lookup is
// dereferenced unchecked.
const Quote& Market::quote(std::string_view symbol) const { return quotes_.find(symbol)->second; }

void Market::set_price(std::string_view symbol, double price, std::int64_t now_ms) {
    const ScenarioSymbol* s = find(symbol);
    // Unknown symbols are ignored, with no error.
    if (s == nullptr) return;
    Quote& q = quotes_.find(symbol)->second;
    set_mid(q, price, s->spread);
    q.last = round_cents(price);
    q.time_ms = now_ms;
}

void Market::step(std::int64_t now_ms) {
    // Random draws happen per symbol in a fixed order (tick, then inside, then size), so
    // reordering them changes the price path for a given seed.
    std::uniform_int_distribution<int> ticks(-3, 3);
    std::uniform_int_distribution<int> size(1, 10);
    for (const auto& s : symbols_) {
        Quote& q = quotes_.find(s.symbol)->second;
        // Higher-priced names move by proportionally more cents.
        double scale = std::max(1.0, std::floor(q.mark() / 100.0));
        // With mark 250, scale is 2, so a draw of +3 moves the mid by 0.06. The mid never goes
        // below 1.0.
        double mid = std::max(1.0, q.mark() + ticks(rng_) * 0.01 * scale);
        set_mid(q, mid, s.spread);
        std::uniform_int_distribution<int> inside(
            0, std::max(0, static_cast<int>(std::lround((q.ask - q.bid) * 100.0))));
        double last = round_cents(q.bid + inside(rng_) * 0.01);
        q.last_direction = last > q.last ? 1 : (last < q.last ? -1 : 0);
        q.last = last;
        // Trade sizes run from 100 to 1000 in steps of 100, and each one adds to the day volume.
        q.last_size = size(rng_) * 100;
        q.volume += q.last_size;
        q.day_high = std::max(q.day_high, last);
        q.day_low = std::min(q.day_low, last);
        q.time_ms = now_ms;
    }
}

}  // namespace kestrel::sim::dxtrade
