#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "book.hpp"
#include "scenario.hpp"

namespace kestrel::sim::tws {

struct Pnl {
    double daily = 0;
    double unrealized = 0;
    double realized = 0;
};

// The simulated broker's book: prices that move, positions, orders and their fills. It knows
// nothing of connections or the wire.
class Market {
  public:
    explicit Market(Scenario scenario);

    const Scenario& settings() const { return settings_; }
    const std::vector<Account>& accounts() const { return settings_.accounts; }
    bool has_account(std::string_view id) const;

    // Case-insensitive symbol, or the contract id when it is positive.
    const Symbol* find(std::string_view symbol, std::int64_t con_id = 0) const;
    // Symbols starting with the pattern, then those whose name contains it (case-insensitive).
    std::vector<const Symbol*> matching(std::string_view pattern) const;
    const std::vector<Symbol>& symbols() const { return settings_.symbols; }
    void move_prices();

    const std::vector<Position>& positions() const { return positions_; }
    std::map<std::int64_t, Order>& orders() { return orders_; }
    Order* order(std::int64_t id);
    const std::vector<Execution>& executions() const { return executions_; }

    // The next order id no order has used yet.
    std::int64_t next_order_id() const { return next_order_id_; }
    // Accepts a new order (its id, client, fields) and gives it a perm id.
    Order& add_order(Order order);

    bool marketable(const Order& order) const;
    // Fills what remains of the order at the market; updates the position.
    const Execution& fill(Order& order);

    Pnl pnl(std::string_view account) const;

  private:
    Position& position_of(const std::string& account, const std::string& symbol);
    double unrealized(std::string_view account) const;

    Scenario settings_;
    std::vector<Position> positions_;
    std::map<std::int64_t, Order> orders_;
    std::vector<Execution> executions_;
    std::map<std::string, double, std::less<>> realized_today_;
    std::map<std::string, double, std::less<>> unrealized_at_start_;
    std::int64_t next_order_id_ = 1;
    std::int64_t next_perm_id_ = 3'000'000'000;  // beyond 32 bits, as TWS's are today
    std::mt19937 random_;
};

}  // namespace kestrel::sim::tws
