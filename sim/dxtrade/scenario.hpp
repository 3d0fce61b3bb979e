#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::sim::dxtrade {

struct ScenarioAccount {
    std::string id;
    std::string account_code;
    bool paper = true;
    std::string cash_type = "MARGIN";
    std::string currency = "USD";
    std::vector<std::string> trade_asset_types{"STOCK"};
    double cash = 100000.0;
    std::map<std::string, std::string> routes;  // instrument type -> default route
};

struct ScenarioSymbol {
    std::string symbol;
    std::int64_t id = 0;
    std::string description;
    std::string type = "STOCK";
    std::string exchange = "NASDAQ";
    double price = 100.0;  // starting mid price
    double spread = 0.02;  // ask minus bid
};

struct ScenarioPosition {
    std::string account;
    std::string symbol;
    double quantity = 0;  // negative for a short position
    double cost_basis = 0;
};

struct ScenarioOrder {
    std::string account;
    std::string symbol;
    std::string side = "BUY";
    double quantity = 0;
    std::string type = "LIMIT";
    std::optional<double> limit_price;
    std::string time_in_force = "DAY";
    std::string status = "WORKING";  // WORKING, FILLED or CANCELLED
    std::optional<double> fill_price;
    std::int64_t age_minutes = 30;  // how long before start-up it was placed
};

struct Scenario {
    std::string username = "demo";
    std::string password = "demo";
    std::vector<ScenarioAccount> accounts;
    std::string current_account;  // empty: the first paper account
    std::vector<ScenarioSymbol> symbols;
    std::vector<ScenarioPosition> positions;
    std::vector<ScenarioOrder> orders;
    std::vector<std::string> short_locate_destinations{"LOCATE-A", "LOCATE-B"};
    double short_locate_fee = 0.03;  // per share
    bool prices_move = true;
    int tick_ms = 250;
    int fill_delay_ms = 800;
    int heartbeat_ms = 10000;
    int locate_offer_delay_ms = 1000;
    int accounts_late_ms = 1000;
    int slow_answer_ms = 5000;
    int push_close_ms = 100;
    std::uint32_t seed = 20240305;
};

// The built-in market: one paper and one live account, four symbols, two positions, an open order.
Scenario default_scenario();

// Reads a scenario file; members missing from the file keep the built-in values.
// Returns the reason when the file cannot be read or does not have the documented shape.
std::optional<std::string> load_scenario(const std::string& path, Scenario& scenario);

}  // namespace kestrel::sim::dxtrade
