#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ledger.hpp"
#include "market.hpp"
#include "scenario.hpp"

// JSON bodies the platform sends, in the member names and shapes its web terminal receives.
namespace kestrel::sim::dxtrade::wire {

using Json = nlohmann::ordered_json;

// Whole quantities go out as JSON integers, fractional ones as numbers with a fraction.
Json quantity(double value);
std::string dump(const Json& value);

Json account(const ScenarioAccount& account);
Json accounts_body(const std::vector<const ScenarioAccount*>& available,
                   const ScenarioAccount* current);
Json metrics_body(const Metrics& metrics);
Json instrument(const ScenarioSymbol& symbol);
Json position(const Position& position, const ScenarioSymbol& symbol, const std::string& user);
Json order(const Order& order, const ScenarioSymbol& symbol);
Json quote(const ScenarioSymbol& symbol, const Quote& quote);
Json trade(const ScenarioSymbol& symbol, const Quote& quote);
Json summary(const ScenarioSymbol& symbol, const Quote& quote);
Json locate_order(const Locate& locate, const std::string& account_code);
Json suggestion(const ScenarioSymbol& symbol);

}  // namespace kestrel::sim::dxtrade::wire
