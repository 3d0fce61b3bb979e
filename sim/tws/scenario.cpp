/*
 * Builds the starting state of the simulated TWS: a built-in scenario of two accounts, six
 * symbols, four positions and three open orders; a JSON file that replaces parts of it; and bulk
 * resting orders for large snapshots. load_scenario reads the file over a scenario the caller has
 * already filled, so each top-level member the file leaves out keeps its earlier value, and then
 * check validates the combined result. The JSON readers throw on a wrong shape or type, and
 * load_scenario turns any such exception, like a parse error, into the returned reason.
 * add_extra_orders numbers its orders above every id already present, so calling it after loading
 * keeps its ids clear of the file's.
 */
#include "scenario.hpp"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kestrel::sim::tws {
namespace {

using nlohmann::json;

// Summary rows are {tag, value, currency}; tags that are not amounts carry an empty currency.
Account paper_account() {
    Account a;
    a.id = "DU1234567";
    a.summary = {
        {"AccountType", "INDIVIDUAL", ""},
        {"NetLiquidation", "100250.50", "USD"},
        {"TotalCashValue", "81560.10", "USD"},
        {"SettledCash", "81560.10", "USD"},
        {"AccruedCash", "12.30", "USD"},
        {"BuyingPower", "401002.00", "USD"},
        {"EquityWithLoanValue", "100250.50", "USD"},
        {"PreviousEquityWithLoanValue", "99870.00", "USD"},
        {"GrossPositionValue", "23970.00", "USD"},
        {"RegTEquity", "100250.50", "USD"},
        {"RegTMargin", "11985.00", "USD"},
        {"SMA", "88265.50", "USD"},
        {"InitMarginReq", "7191.00", "USD"},
        {"MaintMarginReq", "5993.00", "USD"},
        {"AvailableFunds", "93059.50", "USD"},
        {"ExcessLiquidity", "94257.50", "USD"},
        {"Cushion", "0.9402", ""},
        {"FullInitMarginReq", "7191.00", "USD"},
        {"FullMaintMarginReq", "5993.00", "USD"},
        {"FullAvailableFunds", "93059.50", "USD"},
        {"FullExcessLiquidity", "94257.50", "USD"},
        {"LookAheadNextChange", "0", ""},
        {"LookAheadInitMarginReq", "7191.00", "USD"},
        {"LookAheadMaintMarginReq", "5993.00", "USD"},
        {"LookAheadAvailableFunds", "93059.50", "USD"},
        {"LookAheadExcessLiquidity", "94257.50", "USD"},
        {"HighestSeverity", "0", ""},
        {"DayTradesRemaining", "-1", ""},
        {"Leverage", "0.24", ""},
    };
    // Ledger rows come in groups, one per currency, each opened by a "Currency" row; the last
    // group carries the pseudo-currency "BASE" for totals in the base currency.
    a.ledger = {
        {"Currency", "EUR", "EUR"},
        {"CashBalance", "1500.00", "EUR"},
        {"TotalCashBalance", "1500.00", "EUR"},
        {"ExchangeRate", "1.0850", "EUR"},
        {"NetLiquidationByCurrency", "1500.00", "EUR"},
        {"UnrealizedPnL", "0.00", "EUR"},
        {"RealizedPnL", "0.00", "EUR"},
        {"Currency", "USD", "USD"},
        {"CashBalance", "79932.60", "USD"},
        {"TotalCashBalance", "79932.60", "USD"},
        {"ExchangeRate", "1.00", "USD"},
        {"StockMarketValue", "23970.00", "USD"},
        {"NetLiquidationByCurrency", "98623.00", "USD"},
        {"UnrealizedPnL", "1250.40", "USD"},
        {"RealizedPnL", "85.20", "USD"},
        {"Currency", "USD", "BASE"},
        {"CashBalance", "81560.10", "BASE"},
        {"TotalCashBalance", "81560.10", "BASE"},
        {"ExchangeRate", "1.00", "BASE"},
        {"StockMarketValue", "23970.00", "BASE"},
        {"NetLiquidationByCurrency", "100250.50", "BASE"},
        {"UnrealizedPnL", "1250.40", "BASE"},
        {"RealizedPnL", "85.20", "BASE"},
    };
    a.daily_pnl = 120.50;
    a.realized_pnl = 85.20;
    return a;
}

// A smaller account whose summary includes an empty value ("SettledCash") and a "N/A" value
// ("Cushion"), so clients meet unset values; realized_pnl keeps the Account default.
Account live_account() {
    Account a;
    a.id = "U7654321";
    a.summary = {
        {"AccountType", "INDIVIDUAL", ""},
        {"NetLiquidation", "25410.75", "USD"},
        {"TotalCashValue", "20181.75", "USD"},
        {"SettledCash", "", "USD"},
        {"BuyingPower", "50821.50", "USD"},
        {"EquityWithLoanValue", "25410.75", "USD"},
        {"InitMarginReq", "2614.50", "USD"},
        {"MaintMarginReq", "2091.60", "USD"},
        {"AvailableFunds", "22796.25", "USD"},
        {"ExcessLiquidity", "23319.15", "USD"},
        {"Cushion", "N/A", ""},
        {"DayTradesRemaining", "3", ""},
    };
    a.ledger = {
        {"Currency", "USD", "USD"},          {"CashBalance", "20181.75", "USD"},
        {"UnrealizedPnL", "-42.00", "USD"},  {"RealizedPnL", "0.00", "USD"},
        {"Currency", "USD", "BASE"},         {"CashBalance", "20181.75", "BASE"},
        {"UnrealizedPnL", "-42.00", "BASE"}, {"RealizedPnL", "0.00", "BASE"},
    };
    a.daily_pnl = -42.00;
    return a;
}

Symbol symbol(std::string name, std::int64_t con_id, std::string long_name, std::string exchange,
              double price, std::string industry, std::string category) {
    Symbol s;
    s.symbol = std::move(name);
    s.con_id = con_id;
    s.long_name = std::move(long_name);
    s.primary_exchange = std::move(exchange);
    s.price = price;
    s.industry = std::move(industry);
    s.category = std::move(category);
    return s;
}

// perm_id is derived from id with a fixed offset, so order 11 gets perm_id 1900000011;
// read_scenario uses the same rule when a file gives no perm_id.
Order order(std::int64_t id, std::string account, std::string sym, std::string action,
            double quantity, std::string type, double limit, std::string tif, std::string status,
            bool reports_status) {
    Order o;
    o.id = id;
    o.perm_id = 1'900'000'000 + id;
    o.account = std::move(account);
    o.symbol = std::move(sym);
    o.action = std::move(action);
    o.quantity = quantity;
    o.type = std::move(type);
    o.lmt_price = limit;
    o.tif = std::move(tif);
    o.status = std::move(status);
    o.reports_status = reports_status;
    return o;
}

// Leaves `target` untouched when the key is absent, which is how missing members keep their
// earlier values; a present key of the wrong type makes get<T> throw, and load_scenario reports
// the exception text.
template <class T>
void read(const json& j, const char* key, T& target) {
    if (auto it = j.find(key); it != j.end()) target = it->get<T>();
}

// Each row must be a three-element array of strings, e.g. ["NetLiquidation", "100.00", "USD"]; the
// first row of any other shape aborts the whole load with this message.
std::vector<SummaryRow> read_rows(const json& rows) {
    std::vector<SummaryRow> out;
    for (const auto& row : rows) {
        if (!row.is_array() || row.size() != 3)
            throw std::runtime_error("rows are [tag, value, currency]");
        out.push_back({row.at(0).get<std::string>(), row.at(1).get<std::string>(),
                       row.at(2).get<std::string>()});
    }
    return out;
}

// Each top-level list present in the file replaces the current list as a whole rather than merging
// into it; scalar settings are overwritten one by one.
void read_scenario(const json& j, Scenario& s) {
    if (j.contains("accounts")) {
        s.accounts.clear();
        for (const auto& a : j.at("accounts")) {
            Account account;
            read(a, "id", account.id);
            if (a.contains("summary")) account.summary = read_rows(a.at("summary"));
            if (a.contains("ledger")) account.ledger = read_rows(a.at("ledger"));
            read(a, "daily_pnl", account.daily_pnl);
            read(a, "realized_pnl", account.realized_pnl);
            s.accounts.push_back(std::move(account));
        }
        // A file that names its own accounts brings its own book.
        s.positions.clear();
        s.orders.clear();
    }
    if (j.contains("symbols")) {
        s.symbols.clear();
        for (const auto& x : j.at("symbols")) {
            Symbol sym;
            read(x, "symbol", sym.symbol);
            read(x, "con_id", sym.con_id);
            read(x, "long_name", sym.long_name);
            read(x, "primary_exchange", sym.primary_exchange);
            read(x, "currency", sym.currency);
            read(x, "industry", sym.industry);
            read(x, "category", sym.category);
            read(x, "price", sym.price);
            read(x, "spread", sym.spread);
            read(x, "min_tick", sym.min_tick);
            s.symbols.push_back(std::move(sym));
        }
    }
    if (j.contains("positions")) {
        s.positions.clear();
        for (const auto& x : j.at("positions")) {
            Position p;
            read(x, "account", p.account);
            read(x, "symbol", p.symbol);
            read(x, "quantity", p.quantity);
            read(x, "avg_cost", p.avg_cost);
            s.positions.push_back(std::move(p));
        }
    }
    if (j.contains("orders")) {
        s.orders.clear();
        for (const auto& x : j.at("orders")) {
            Order o;
            read(x, "id", o.id);
            read(x, "client_id", o.client_id);
            // The derived perm_id is set before reading, so an explicit "perm_id" in the file
            // still wins.
            o.perm_id = 1'900'000'000 + o.id;
            read(x, "perm_id", o.perm_id);
            read(x, "account", o.account);
            read(x, "symbol", o.symbol);
            read(x, "action", o.action);
            read(x, "quantity", o.quantity);
            read(x, "type", o.type);
            read(x, "lmt_price", o.lmt_price);
            read(x, "aux_price", o.aux_price);
            read(x, "tif", o.tif);
            read(x, "status", o.status);
            read(x, "filled", o.filled);
            read(x, "avg_fill_price", o.avg_fill_price);
            read(x, "reports_status", o.reports_status);
            s.orders.push_back(std::move(o));
        }
    }
    read(j, "accounts_trailing_comma", s.accounts_trailing_comma);
    read(j, "next_order_id", s.next_order_id);
    read(j, "extra_orders", s.extra_orders);
    read(j, "prices_move", s.prices_move);
    read(j, "price_swing", s.price_swing);
    read(j, "tick_ms", s.tick_ms);
    read(j, "pnl_ms", s.pnl_ms);
    read(j, "fill_delay_ms", s.fill_delay_ms);
    read(j, "seed", s.seed);
}

// Returns the first problem found, or nothing when the scenario is usable; it runs on the merged
// result, so default values are checked too.
std::optional<std::string> check(const Scenario& s) {
    if (s.tick_ms < 10 || s.pnl_ms < 10 || s.fill_delay_ms < 0)
        return "tick_ms and pnl_ms must be at least 10, fill_delay_ms not negative";
    // Written as a negated range so that a NaN also fails.
    if (!(s.price_swing >= 0 && s.price_swing < 1e9)) return "price_swing out of range";
    if (s.extra_orders < 0 || s.extra_orders > 1'000'000) return "extra_orders out of range";
    // Linear search by symbol name; positions and orders must each refer to a symbol in the
    // scenario's own list.
    auto known = [&](const std::string& sym) {
        for (const auto& x : s.symbols)
            if (x.symbol == sym) return true;
        return false;
    };
    for (const auto& p : s.positions)
        if (!known(p.symbol)) return fmt::format("position of unknown symbol {}", p.symbol);
    for (const auto& o : s.orders)
        if (!known(o.symbol)) return fmt::format("order of unknown symbol {}", o.symbol);
    // Runs after the position and order checks, so a scenario with both kinds of problem reports
    // the unknown symbol first.
    for (const auto& x : s.symbols)
        if (x.symbol.empty() || x.con_id <= 0 || x.price <= 0)
            return "every symbol needs a name, a positive con_id and a positive price";
    return std::nullopt;
}

}  // namespace

Scenario default_scenario() {
    Scenario s;
    s.accounts = {paper_account(), live_account()};
    s.symbols = {
        symbol("AAPL", 265598, "APPLE INC", "NASDAQ", 189.50, "Technology", "Computers"),
        symbol("AMD", 4391, "ADVANCED MICRO DEVICES", "NASDAQ", 121.40, "Technology",
               "Semiconductors"),
        symbol("AMZN", 3691937, "AMAZON.COM INC", "NASDAQ", 178.20, "Communications", "Internet"),
        symbol("MSFT", 272093, "MICROSOFT CORP", "NASDAQ", 415.20, "Technology", "Software"),
        symbol("SPY", 756733, "SPDR S&P 500 ETF TRUST", "ARCA", 512.30, "Funds", "Equity Fund"),
        symbol("TSLA", 76792991, "TESLA INC", "NASDAQ", 242.80, "Consumer, Cyclical",
               "Auto Manufacturers"),
    };
    s.positions = {
        {"DU1234567", "AAPL", 100, 182.40},
        {"DU1234567", "MSFT", 0, 0},
        {"DU1234567", "TSLA", -20, 251.10},
        {"U7654321", "SPY", 10.5, 498.00},
    };
    s.orders = {
        order(11, "DU1234567", "AAPL", "BUY", 100, "LMT", 180.00, "DAY", "Submitted", true),
        order(12, "DU1234567", "MSFT", "SELL", 10, "LMT", 450.00, "GTC", "PreSubmitted", false),
        order(13, "U7654321", "SPY", "BUY", 5, "LMT", 480.00, "DAY", "Submitted", true),
    };
    return s;
}

// On failure the returned text is the reason, and members read before the failing one have already
// been written into `scenario`.
std::optional<std::string> load_scenario(const std::string& path, Scenario& scenario) {
    std::ifstream in(path);
    if (!in) return fmt::format("cannot read {}", path);
    std::stringstream text;
    text << in.rdbuf();
    try {
        json j = json::parse(text.str());
        // A valid JSON array or number is rejected here instead of being read as an empty
        // scenario.
        if (!j.is_object()) return "the scenario is not a JSON object";
        read_scenario(j, scenario);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Validation runs only after a successful read, so a read error is reported in place of any
    // check failure.
    return check(scenario);
}

void add_extra_orders(Scenario& s, int count) {
    // Does nothing on zero or negative counts, and when there is no account to own the orders or
    // no symbol to trade.
    if (count <= 0 || s.accounts.empty() || s.symbols.empty()) return;
    std::int64_t id = s.next_order_id;
    // Starts at next_order_id raised past the highest existing id; with the defaults (next 101,
    // orders 11 to 13) the first extra order is 101 and, after `count` orders, next_order_id
    // becomes 101 + count.
    for (const auto& o : s.orders) id = std::max(id, o.id + 1);
    for (int i = 0; i < count; ++i, ++id) {
        // Symbols are used round-robin and sides alternate; with the six default symbols each
        // symbol therefore always gets the same side (AAPL at i = 0, 6, 12, ... is always a buy).
        const Symbol& sym = s.symbols[static_cast<std::size_t>(i) % s.symbols.size()];
        bool buy = i % 2 == 0;
        // Half the price away, so they rest however the market moves.
        double limit = buy ? sym.price * 0.5 : sym.price * 1.5;
        // Truncates toward zero to cents: a buy on AAPL at 189.50 gives 94.75, a sell gives
        // 284.25.
        limit = static_cast<double>(static_cast<long long>(limit * 100)) / 100;
        // Quantities cycle from 1 to 50 (i = 49 gives 50, i = 50 gives 1), and every third order,
        // from i = 0, is GTC while the others are DAY.
        s.orders.push_back(order(id, s.accounts.front().id, sym.symbol, buy ? "BUY" : "SELL",
                                 1 + i % 50, "LMT", limit, i % 3 == 0 ? "GTC" : "DAY", "Submitted",
                                 true));
    }
    s.next_order_id = id;
}

}  // namespace kestrel::sim::tws
