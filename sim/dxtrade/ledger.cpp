/*
 * Keeps the simulated book of accounts, positions, orders and locates in plain vectors. The book
 * is seeded once from a scenario and afterwards changed only by fills, finishes and additions.
 * Lookups scan the vectors linearly and return pointers into them, so a pointer from orders_ or
 * positions_ is invalidated by a later push_back or erase on that vector. A fill marks the order
 * filled, then apply_fill_to_position moves the account's cash and opens, grows, shrinks, closes
 * or flips the matching position, booking realized profit on any closed part. metrics() values the
 * positions at the market's current marks to derive equity, margin and buying power.
 */
#include "ledger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kestrel::sim::dxtrade {
namespace {

// Joins account and symbol with a dash: "ACC1" and "AAPL" give "ACC1-AAPL". The same pair always
// yields the same uid, which apply_fill_to_position and the constructor both rely on.
std::string position_uid(std::string_view account, std::string_view symbol) {
    return fmt::format("{}-{}", account, symbol);
}

}  // namespace

Ledger::Ledger(const Scenario& scenario, const Market& market, std::int64_t now_ms)
    : market_(market) {
    // Each account starts with its scenario cash and zero realized profit; accounts_ grows only
    // here, so pointers into it stay valid for the ledger's life.
    for (const auto& a : scenario.accounts) accounts_.push_back({a, a.cash, 0.0});
    for (const auto& p : scenario.positions) {
        // Flat scenario positions are dropped rather than stored with zero quantity.
        if (p.quantity == 0) continue;
        // Scenario positions carry no open time, so they are dated 86,400,000 ms (one day) before
        // now_ms, with modified equal to opened.
        std::int64_t opened = now_ms - 86400000;
        positions_.push_back({p.account, p.symbol, position_uid(p.account, p.symbol), p.quantity,
                              p.cost_basis, opened, opened});
    }
    for (const auto& o : scenario.orders) {
        Order order;
        order.account = o.account;
        order.symbol = o.symbol;
        order.side = o.side;
        order.type = o.type;
        order.time_in_force = o.time_in_force;
        // Orders store an unsigned quantity; a negative scenario quantity is folded to positive
        // and the side alone gives direction.
        order.quantity = std::abs(o.quantity);
        order.limit_price = o.limit_price;
        // The request id counts from the order's index: the first scenario order gets
        // "gwt-uid-1000-scenario", the second 1001, and so on.
        order.request_id = fmt::format("gwt-uid-{}-scenario", 1000 + orders_.size());
        // Backdated by age_minutes: an order 5 minutes old gets created_ms = now_ms - 300000.
        order.created_ms = order.modified_ms = now_ms - o.age_minutes * 60000;
        order.id = next_order_id_++;
        // Any status other than FILLED or CANCELLED keeps the Order defaults, WORKING and NEW at
        // version 1. Filled scenario orders do not move cash or positions; those come only from
        // the scenario's own positions and cash.
        if (o.status == "FILLED") {
            order.status = "FILLED";
            order.action_code = "FILL";
            order.filled = order.quantity;
            // The fill price falls back to the limit price, and then to 0.0 when neither is given.
            order.average_price = o.fill_price.value_or(o.limit_price.value_or(0.0));
            // A filled scenario order shows its fill 1.5 s after creation, and its modified time
            // matches that fill.
            order.last_fill_ms = order.modified_ms = order.created_ms + 1500;
            order.version = 2;
        } else if (o.status == "CANCELLED") {
            order.status = "CANCELLED";
            order.action_code = "CANCEL";
            order.modified_ms = order.created_ms + 60000;
            order.version = 2;
        }
        orders_.push_back(std::move(order));
    }
}

// Returns nullptr for an unknown id.
const AccountBook* Ledger::account(std::string_view id) const {
    for (const auto& a : accounts_) {
        if (a.info.id == id) return &a;
    }
    return nullptr;
}

// Pointers come in vector order and become invalid once positions_ grows or loses an entry, for
// example when a fill opens or closes a position.
std::vector<const Position*> Ledger::positions_of(std::string_view account) const {
    std::vector<const Position*> list;
    for (const auto& p : positions_) {
        if (p.account == account) list.push_back(&p);
    }
    return list;
}

// Pointers stay valid only until orders_ grows, which happens in add_order.
std::vector<const Order*> Ledger::orders_of(std::string_view account) const {
    std::vector<const Order*> list;
    for (const auto& o : orders_) {
        if (o.account == account) list.push_back(&o);
    }
    return list;
}

// A non-empty code is matched against the uid and the symbol is ignored; only an empty code falls
// back to matching by symbol. For example, code "ACC1-AAPL" finds that position even when symbol
// is blank.
const Position* Ledger::find_position(std::string_view account, std::string_view code,
                                      std::string_view symbol) const {
    for (const auto& p : positions_) {
        if (p.account != account) continue;
        if (!code.empty() ? p.uid == code : p.symbol == symbol) return &p;
    }
    return nullptr;
}

// Both id and account must match, so an id that belongs to another account yields nullptr.
Order* Ledger::find_order(std::string_view account, std::int64_t id) {
    for (auto& o : orders_) {
        if (o.id == id && o.account == account) return &o;
    }
    return nullptr;
}

std::vector<Order*> Ledger::working_orders() {
    std::vector<Order*> list;
    for (auto& o : orders_) {
        if (o.working()) list.push_back(&o);
    }
    return list;
}

// Any id the caller set is replaced by the next counter value, and modified_ms is reset to the
// caller's created_ms.
Order& Ledger::add_order(Order order) {
    order.id = next_order_id_++;
    order.modified_ms = order.created_ms;
    orders_.push_back(std::move(order));
    return orders_.back();
}

// Completes the order in one step. With quantity 100 and 40 already filled, the position moves by
// the remaining 60 at price. An order with nothing left is returned from untouched, so a repeated
// fill changes nothing.
void Ledger::fill(Order& order, double price, std::int64_t now_ms) {
    double remaining = order.quantity - order.filled;
    if (remaining <= 0) return;
    order.filled = order.quantity;
    order.average_price = price;
    order.status = "FILLED";
    order.action_code = "FILL";
    order.last_fill_ms = now_ms;
    order.modified_ms = now_ms;
    ++order.version;
    // sign() turns the unsigned remainder into a signed move: a SELL of 60 becomes -60.
    apply_fill_to_position(order, order.sign() * remaining, price, now_ms);
}

// Any status other than "CANCELLED" gets action code "EXPIRE".
void Ledger::finish(Order& order, std::string status, std::int64_t now_ms) {
    order.status = std::move(status);
    order.action_code = order.status == "CANCELLED" ? "CANCEL" : "EXPIRE";
    order.modified_ms = now_ms;
    ++order.version;
}

void Ledger::apply_fill_to_position(const Order& order, double qty, double price,
                                    std::int64_t now_ms) {
    // If the account is unknown, book stays null: cash and realized profit are left alone, but the
    // position still moves.
    AccountBook* book = nullptr;
    for (auto& a : accounts_) {
        if (a.info.id == order.account) book = &a;
    }
    // Cash falls by the signed cost: buying 10 at 50 takes 500 off, and selling 10 at 50 adds 500.
    if (book != nullptr) book->cash -= qty * price;

    auto it = std::find_if(positions_.begin(), positions_.end(), [&](const Position& p) {
        return p.account == order.account && p.symbol == order.symbol;
    });
    // With no position for this account and symbol, a new one opens at the fill price, with both
    // times set to now.
    if (it == positions_.end()) {
        positions_.push_back({order.account, order.symbol,
                              position_uid(order.account, order.symbol), qty, price, now_ms,
                              now_ms});
        return;
    }
    Position& p = *it;
    p.modified_ms = now_ms;
    // A fill in the same direction averages the cost by size: long 100 at 10 plus a buy of 50 at
    // 13 gives (1000 + 650) / 150 = 11.
    if (p.quantity * qty > 0) {
        double total = std::abs(p.quantity) + std::abs(qty);
        p.cost_basis = (p.cost_basis * std::abs(p.quantity) + price * std::abs(qty)) / total;
        p.quantity += qty;
        return;
    }
    // An opposite fill realizes profit only on the overlap. For long 100 at 10, a sell of 30 at 12
    // realizes (12 - 10) * 30 = 60 and leaves 70 at cost 10. For short -50 at 20, a buy of 80 at
    // 18 realizes (18 - 20) * 50 * -1 = 100.
    double closed = std::min(std::abs(qty), std::abs(p.quantity));
    double direction = p.quantity > 0 ? 1.0 : -1.0;
    if (book != nullptr) book->realized_today += (price - p.cost_basis) * closed * direction;
    double before = p.quantity;
    p.quantity += qty;
    // A 1e-9 tolerance treats floating residue as flat. The erase invalidates it and p, so nothing
    // may touch them afterwards.
    if (std::abs(p.quantity) < 1e-9) {
        positions_.erase(it);
    } else if (p.quantity * before < 0) {
        p.cost_basis = price;  // the position flipped: what is left was opened at this price
        p.opened_ms = now_ms;
    }
}

// Any id in the passed locate is replaced by the next locate counter value.
Locate& Ledger::add_locate(Locate locate) {
    locate.id = next_locate_id_++;
    locates_.push_back(std::move(locate));
    return locates_.back();
}

// Both id and account must match.
Locate* Ledger::find_locate(std::string_view account, std::int64_t id) {
    for (auto& l : locates_) {
        if (l.id == id && l.account == account) return &l;
    }
    return nullptr;
}

// An unknown account reads as zero cash and zero realized profit. Each position's symbol must be
// known to the market, because quote() does no check. Example: cash 10000 and long 100 at cost 50
// with mark 60 give market value 6000, equity 16000, initial margin 3000, maintenance margin 1500,
// available 13000, buying power 26000 and open P&L 1000.
Metrics Ledger::metrics(std::string_view account) const {
    const AccountBook* book = this->account(account);
    double cash = book != nullptr ? book->cash : 0.0;
    double realized = book != nullptr ? book->realized_today : 0.0;
    double market_value = 0, gross = 0, open_pl = 0;
    for (const Position* p : positions_of(account)) {
        double mark = market_.quote(p->symbol).mark();
        market_value += p->quantity * mark;
        gross += std::abs(p->quantity * mark);
        open_pl += (mark - p->cost_basis) * p->quantity;
    }
    // Net liquidation is reported equal to equity.
    double equity = cash + market_value;
    double initial = gross * 0.5;
    double maintenance = gross * 0.25;
    double available = equity - initial;
    Metrics m{};
    m.available_funds = round_cents(available);
    m.open_pl = round_cents(open_pl);
    m.equity = round_cents(equity);
    m.initial_margin = round_cents(initial);
    m.maintenance_margin = round_cents(maintenance);
    m.net_liquidation = round_cents(equity);
    // Cash without loan and buying power are floored at zero; buying power is twice the available
    // funds.
    m.cash_without_loan = round_cents(std::max(0.0, cash));
    m.stock_buying_power = round_cents(std::max(0.0, available) * 2.0);
    m.settled_funds = round_cents(cash);
    m.day_closed_pl = round_cents(realized);
    m.day_net_pl = round_cents(realized + open_pl);
    m.day_open_pl = round_cents(open_pl);
    return m;
}

}  // namespace kestrel::sim::dxtrade
