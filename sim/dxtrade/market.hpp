#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.hpp"

namespace kestrel::sim::dxtrade {

struct Quote {
    double bid = 0;
    double ask = 0;
    double last = 0;
    std::int64_t time_ms = 0;
    std::int64_t volume = 0;     // day volume so far
    std::int64_t last_size = 0;  // size of the last trade
    int last_direction = 0;      // +1 up-tick, -1 down-tick, 0 unchanged
    double day_open = 0;
    double day_high = 0;
    double day_low = 0;
    double prev_close = 0;

    double mark() const { return (bid + ask) / 2.0; }
};

double round_cents(double value);

// The scripted market: one quote per symbol, moved by a seeded random walk.
class Market {
  public:
    Market(const std::vector<ScenarioSymbol>& symbols, std::uint32_t seed, std::int64_t now_ms);

    const std::vector<ScenarioSymbol>& symbols() const { return symbols_; }
    const ScenarioSymbol* find(std::string_view symbol) const;
    const ScenarioSymbol* find_by_id(std::int64_t id) const;
    // The quote of a known symbol (find() it first).
    const Quote& quote(std::string_view symbol) const;
    // Moves every price by a few ticks.
    void step(std::int64_t now_ms);
    // Puts a known symbol's mid and last price at `price` (a measurement's marker).
    void set_price(std::string_view symbol, double price, std::int64_t now_ms);

  private:
    std::vector<ScenarioSymbol> symbols_;
    std::map<std::string, Quote, std::less<>> quotes_;
    std::mt19937 rng_;
};

}  // namespace kestrel::sim::dxtrade
