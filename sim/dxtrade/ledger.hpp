/*
 * Declares the ledger's record types and the Ledger class that owns them by value in vectors.
 * Orders keep unsigned quantities and take their direction from side, while positions hold signed
 * quantities. Statuses are plain strings, and working() treats only "WORKING" as live. Ledger
 * holds a reference to the Market it values positions with, so that market must outlive it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market.hpp"
#include "scenario.hpp"

namespace kestrel::sim::dxtrade {

struct Position {
    std::string account;
    std::string symbol;
    std::string uid;  // also the position code clients close it by
    // Signed: positive is long and negative is short, as apply_fill_to_position adds signed fill
    // sizes to it.
    double quantity = 0;
    // The average price of the open quantity; it is reset to the fill price when a fill flips the
    // position's sign.
    double cost_basis = 0;
    std::int64_t opened_ms = 0;
    std::int64_t modified_ms = 0;
};

struct Order {
    std::int64_t id = 0;
    std::string account;
    std::string symbol;
    std::string side;  // BUY or SELL
    std::string type;  // LIMIT, MARKET, STOP, STOP_LIMIT
    std::string time_in_force;
    std::string position_effect = "OPENING";
    std::string request_id;
    // The ledger sets "FILLED" on a fill, and finish() sets whatever status it is given.
    std::string status = "WORKING";
    std::string action_code = "NEW";
    double quantity = 0;  // unsigned
    std::optional<double> limit_price;
    double filled = 0;  // unsigned
    std::optional<double> average_price;
    // Starts at 1, and each fill or finish adds one.
    int version = 1;
    std::int64_t created_ms = 0;
    std::int64_t modified_ms = 0;
    std::optional<std::int64_t> last_fill_ms;

    bool working() const { return status == "WORKING"; }
    // Any side other than "SELL" counts as a buy.
    double sign() const { return side == "SELL" ? -1.0 : 1.0; }
};

// Ledger assigns only the id; every other field is set by its callers.
struct Locate {
    std::int64_t id = 0;
    std::string account;
    std::string symbol;
    std::string provider;
    std::string state = "PRICE_INQUIRED";
    std::int64_t requested = 0;
    std::int64_t offer_quantity = 0;
    double offer_price = 0;
    std::int64_t filled = 0;
    std::int64_t created_ms = 0;
    std::int64_t expires_ms = 0;
};

// Has no member initializers; metrics() value-initializes it with {}, so every field starts at
// zero.
struct Metrics {
    double available_funds, open_pl, equity, initial_margin, maintenance_margin, net_liquidation,
        cash_without_loan, stock_buying_power, settled_funds, day_closed_pl, day_net_pl,
        day_open_pl;
};

struct AccountBook {
    // realized_today accumulates profit from closing fills, and nothing in Ledger resets it.
    ScenarioAccount info;
    double cash = 0;
    double realized_today = 0;
};

// Accounts, positions, orders and locates of the platform, and what a fill does to them.
class Ledger {
  public:
    // Copies the scenario's accounts, non-flat positions and orders, and keeps a reference to
    // market for later valuation.
    Ledger(const Scenario& scenario, const Market& market, std::int64_t now_ms);

    const std::vector<AccountBook>& accounts() const { return accounts_; }
    const AccountBook* account(std::string_view id) const;
    std::vector<const Position*> positions_of(std::string_view account) const;
    std::vector<const Order*> orders_of(std::string_view account) const;
    const Position* find_position(std::string_view account, std::string_view code,
                                  std::string_view symbol) const;
    Order* find_order(std::string_view account, std::int64_t id);
    std::vector<Order*> working_orders();

    Order& add_order(Order order);  // assigns id and times
    // Fills the whole remaining quantity at price and moves the position and cash.
    void fill(Order& order, double price, std::int64_t now_ms);
    void finish(Order& order, std::string status, std::int64_t now_ms);

    Locate& add_locate(Locate locate);
    Locate* find_locate(std::string_view account, std::int64_t id);
    const std::vector<Locate>& locates() const { return locates_; }

    Metrics metrics(std::string_view account) const;

  private:
    void apply_fill_to_position(const Order& order, double signed_qty, double price,
                                std::int64_t now_ms);

    // A reference, so the Market passed in must outlive the ledger.
    const Market& market_;
    std::vector<AccountBook> accounts_;
    std::vector<Position> positions_;
    std::vector<Order> orders_;
    std::vector<Locate> locates_;
    // Each new order takes the next value; the scenario's orders take the first ones.
    std::int64_t next_order_id_ = 7100001;
    std::int64_t next_locate_id_ = 880001;
};

}  // namespace kestrel::sim::dxtrade
