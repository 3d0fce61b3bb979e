/*
 * Builds a Scenario from built-in defaults, or by laying a JSON file over a scenario already
 * filled in, then checks the result. Each known key is read only when it is present and not null,
 * so missing members keep their earlier values; a list that is given replaces the old one instead
 * of merging with it. A type mismatch or a missing required member throws inside nlohmann's
 * accessors and comes back as an error string naming the file. validate then returns the first
 * problem it finds: names, duplicates, references from positions and orders, and timings.
 */
#include "scenario.hpp"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace kestrel::sim::dxtrade {
namespace {

using nlohmann::json;

// Names travel unencoded in URLs and inside push frames split at "|": keep them plain.
bool plain_name(const std::string& text) {
    // An empty name is refused. Otherwise each character must be an ASCII letter, a digit or one
    // of . - _ : /, so "BRK.B" passes and "A B" fails on the space.
    if (text.empty()) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_' || c == ':' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// Assigns only when the key exists and is not null, so a JSON null leaves the existing value in
// place. A wrong type throws from get and is caught in load_scenario.
template <class T>
void read(const json& object, const char* key, T& target) {
    if (auto it = object.find(key); it != object.end() && !it->is_null()) target = it->get<T>();
}

// Follows the same rule as read, for optional members: a present value sets the optional, while an
// absent or null one leaves it as it was (std::nullopt for a fresh ScenarioOrder).
template <class T>
void read_optional(const json& object, const char* key, std::optional<T>& target) {
    if (auto it = object.find(key); it != object.end() && !it->is_null()) target = it->get<T>();
}

ScenarioAccount read_account(const json& j) {
    ScenarioAccount a;
    // id is required, because at throws when the key is missing; accountCode falls back to the id.
    a.id = j.at("id").get<std::string>();
    a.account_code = a.id;
    read(j, "accountCode", a.account_code);
    read(j, "paperMoney", a.paper);
    read(j, "cashType", a.cash_type);
    read(j, "currency", a.currency);
    read(j, "tradeAssetTypes", a.trade_asset_types);
    read(j, "cash", a.cash);
    read(j, "routes", a.routes);
    return a;
}

ScenarioSymbol read_symbol(const json& j) {
    ScenarioSymbol s;
    // symbol and id are required; description falls back to the symbol text.
    s.symbol = j.at("symbol").get<std::string>();
    s.id = j.at("id").get<std::int64_t>();
    s.description = s.symbol;
    read(j, "description", s.description);
    read(j, "type", s.type);
    read(j, "exchange", s.exchange);
    read(j, "price", s.price);
    read(j, "spread", s.spread);
    return s;
}

ScenarioPosition read_position(const json& j) {
    // All four members are required; a missing key throws from at.
    ScenarioPosition p;
    p.account = j.at("account").get<std::string>();
    p.symbol = j.at("symbol").get<std::string>();
    p.quantity = j.at("quantity").get<double>();
    p.cost_basis = j.at("cost_basis").get<double>();
    return p;
}

ScenarioOrder read_order(const json& j) {
    ScenarioOrder o;
    // account, symbol and quantity are required; the other members keep the ScenarioOrder defaults
    // unless the file gives them.
    o.account = j.at("account").get<std::string>();
    o.symbol = j.at("symbol").get<std::string>();
    o.quantity = j.at("quantity").get<double>();
    read(j, "side", o.side);
    read(j, "type", o.type);
    read_optional(j, "limit_price", o.limit_price);
    read(j, "time_in_force", o.time_in_force);
    read(j, "status", o.status);
    read_optional(j, "fill_price", o.fill_price);
    read(j, "age_minutes", o.age_minutes);
    return o;
}

// A missing or null key keeps the existing list. An array replaces it completely, so an empty
// array clears it. Any other value throws, and load_scenario's catch reports it.
template <class T, class F>
void read_list(const json& object, const char* key, std::vector<T>& target, F read_one) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_array()) throw std::invalid_argument(fmt::format("\"{}\" must be an array", key));
    target.clear();
    for (const auto& element : *it) target.push_back(read_one(element));
}

// Returns the first problem as text, or nullopt when none is found. The account and symbol sets
// built here are what the later position and order checks look up.
std::optional<std::string> validate(const Scenario& s) {
    if (s.accounts.empty()) return "the scenario needs at least one account";
    std::set<std::string> accounts;
    for (const auto& a : s.accounts) {
        if (!plain_name(a.id)) return fmt::format("account id \"{}\" is not a plain name", a.id);
        if (!accounts.insert(a.id).second) return fmt::format("account \"{}\" appears twice", a.id);
    }
    // An empty current_account is not checked; only a non-empty one must name a listed account.
    if (!s.current_account.empty() && !accounts.contains(s.current_account)) {
        return fmt::format("current_account \"{}\" is not an account", s.current_account);
    }
    std::set<std::string> symbols;
    std::set<std::int64_t> ids;
    for (const auto& sym : s.symbols) {
        if (!plain_name(sym.symbol))
            return fmt::format("symbol \"{}\" is not a plain name", sym.symbol);
        if (!symbols.insert(sym.symbol).second)
            return fmt::format("symbol \"{}\" appears twice", sym.symbol);
        if (!ids.insert(sym.id).second)
            return fmt::format("instrument id {} appears twice", sym.id);
        // The test is written negated so that NaN also fails: NaN > 0 and NaN >= 0 are both false.
        if (!(sym.price > 0) || !(sym.spread >= 0))
            return fmt::format("symbol \"{}\" needs a positive price", sym.symbol);
        // Descriptions need not be plain names, but they may not contain the "|" that splits push
        // frames.
        if (sym.description.find('|') != std::string::npos)
            return "descriptions may not contain \"|\"";
    }
    for (const auto& p : s.positions) {
        if (!accounts.contains(p.account))
            return fmt::format("position account \"{}\" is unknown", p.account);
        if (!symbols.contains(p.symbol))
            return fmt::format("position symbol \"{}\" is unknown", p.symbol);
    }
    for (const auto& o : s.orders) {
        if (!accounts.contains(o.account))
            return fmt::format("order account \"{}\" is unknown", o.account);
        if (!symbols.contains(o.symbol))
            return fmt::format("order symbol \"{}\" is unknown", o.symbol);
        if (o.side != "BUY" && o.side != "SELL") return "order side must be BUY or SELL";
        if (o.status != "WORKING" && o.status != "FILLED" && o.status != "CANCELLED") {
            return "order status must be WORKING, FILLED or CANCELLED";
        }
    }
    // tick_ms below 10 and heartbeat_ms below 100 are refused; the five delays only need to be
    // zero or more.
    if (s.tick_ms < 10) return "tick_ms must be at least 10";
    if (s.heartbeat_ms < 100) return "heartbeat_ms must be at least 100";
    if (s.fill_delay_ms < 0 || s.locate_offer_delay_ms < 0 || s.accounts_late_ms < 0 ||
        s.slow_answer_ms < 0 || s.push_close_ms < 0) {
        return "delays may not be negative";
    }
    return std::nullopt;
}

}  // namespace

Scenario default_scenario() {
    Scenario s;
    // Each brace list fills ScenarioAccount in declaration order: id, account_code, paper,
    // cash_type, currency, trade_asset_types, cash, routes.
    s.accounts = {
        {"PA1001",
         "DEMO1001",
         true,
         "MARGIN",
         "USD",
         {"STOCK", "OPTION"},
         100000.0,
         {{"STOCK", "SMART"}, {"OPTION", "SMART"}}},
        {"LV2002", "LIVE2002", false, "MARGIN", "USD", {"STOCK"}, 25000.0, {{"STOCK", "SMART"}}},
    };
    // Members in order: symbol, id, description, type, exchange, starting mid price, spread.
    s.symbols = {
        {"AAPL", 1001, "Apple Inc.", "STOCK", "NASDAQ", 189.50, 0.02},
        {"MSFT", 1002, "Microsoft Corporation", "STOCK", "NASDAQ", 415.20, 0.04},
        {"TSLA", 1003, "Tesla, Inc.", "STOCK", "NASDAQ", 242.80, 0.06},
        {"SPY", 1004, "SPDR S&P 500 ETF Trust", "STOCK", "NYSEARCA", 512.30, 0.01},
    };
    // Members in order: account, symbol, quantity, cost basis. The TSLA quantity of -20 is a short
    // position.
    s.positions = {
        {"PA1001", "AAPL", 100, 182.40},
        {"PA1001", "TSLA", -20, 251.10},
        {"LV2002", "SPY", 10, 498.00},
    };
    // Members in order: account, symbol, side, quantity, type, limit_price, time_in_force, status,
    // fill_price, age_minutes. The working order has no fill price.
    ScenarioOrder filled{"PA1001", "AAPL", "BUY",    100,    "LIMIT",
                         182.40,   "DAY",  "FILLED", 182.40, 120};
    ScenarioOrder working{"PA1001", "MSFT", "BUY",     10,           "LIMIT",
                          405.00,   "DAY",  "WORKING", std::nullopt, 15};
    s.orders = {filled, working};
    return s;
}

// Overlays the file onto the scenario passed in. If reading throws partway or validation fails,
// that scenario is already partly changed, because reading happens in place.
std::optional<std::string> load_scenario(const std::string& path, Scenario& s) {
    std::ifstream in(path);
    if (!in) return fmt::format("cannot read {}", path);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions disabled, invalid JSON yields a discarded value instead of throwing.
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fmt::format("{} is not a JSON object", path);
    try {
        // Credentials are read only from an object; a credentials value of any other type is
        // ignored.
        if (auto it = j.find("credentials"); it != j.end() && it->is_object()) {
            read(*it, "username", s.username);
            read(*it, "password", s.password);
        }
        // A file that brings its own accounts or symbols does not inherit the built-in book.
        if (j.contains("accounts") || j.contains("symbols")) {
            // These are cleared before the lists are read, so positions or orders given in the
            // same file still load. current_account is cleared because it could name a built-in
            // account the file no longer has.
            s.positions.clear();
            s.orders.clear();
            s.current_account.clear();
        }
        read_list(j, "accounts", s.accounts, read_account);
        read(j, "current_account", s.current_account);
        read_list(j, "symbols", s.symbols, read_symbol);
        read_list(j, "positions", s.positions, read_position);
        read_list(j, "orders", s.orders, read_order);
        read(j, "short_locate_destinations", s.short_locate_destinations);
        read(j, "short_locate_fee", s.short_locate_fee);
        read(j, "prices_move", s.prices_move);
        read(j, "tick_ms", s.tick_ms);
        read(j, "fill_delay_ms", s.fill_delay_ms);
        read(j, "heartbeat_ms", s.heartbeat_ms);
        read(j, "locate_offer_delay_ms", s.locate_offer_delay_ms);
        read(j, "accounts_late_ms", s.accounts_late_ms);
        read(j, "slow_answer_ms", s.slow_answer_ms);
        read(j, "push_close_ms", s.push_close_ms);
        read(j, "seed", s.seed);
    } catch (const std::exception& e) {
        return fmt::format("{}: {}", path, e.what());
    }
    // Validation runs on the merged result, so a file that gives only positions or orders may
    // refer to the built-in accounts and symbols.
    if (auto problem = validate(s)) return fmt::format("{}: {}", path, *problem);
    return std::nullopt;
}

}  // namespace kestrel::sim::dxtrade
