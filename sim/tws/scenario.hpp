#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "book.hpp"

namespace kestrel::sim::tws {

struct Scenario {
    std::vector<Account> accounts;  // managed accounts, in TWS order
    std::vector<Symbol> symbols;
    std::vector<Position> positions;
    std::vector<Order> orders;            // open orders at start-up
    bool accounts_trailing_comma = true;  // TWS may end the managed-accounts text with a comma
    std::int64_t next_order_id = 101;     // the first nextValidId, raised above the scenario's ids
    int extra_orders = 0;                 // resting limit orders added for large snapshots
    bool prices_move = true;
    // Above 0: instead of a random walk, every price swings between its start and this much
    // above it at each tick, so a quote mixing two updates shows.
    double price_swing = 0;
    int tick_ms = 200;
    int pnl_ms = 2000;
    int fill_delay_ms = 300;
    std::uint32_t seed = 20240305;
};

// Paper account DU1234567 and live account U7654321 with positions, open orders, summaries.
Scenario default_scenario();

// Reads a scenario file; members missing from it keep the built-in values. Returns the reason
// when the file cannot be read or does not have the documented shape.
std::optional<std::string> load_scenario(const std::string& path, Scenario& scenario);

// Adds `count` resting limit orders on the first account, far from the market.
void add_extra_orders(Scenario& scenario, int count);

}  // namespace kestrel::sim::tws
