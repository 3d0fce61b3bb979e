/*
 * Simulates the broker side. The constructor seeds quotes, positions, orders and start-of-day
 * unrealized P&L from the scenario, and move_prices steps the quotes. Orders go through add_order,
 * marketable and fill, which move positions and record executions and each account's realized P&L.
 * on_tick keeps every price on its symbol's tick grid, and pnl combines the scenario's starting
 * figures with what fills and price moves changed since.
 */
#include "market.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrel::sim::tws {
namespace {

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool contains_text(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (same_text(hay.substr(i, needle.size()), needle)) return true;
    return false;
}

double on_tick(double price, double min_tick) {
    double per_unit = std::round(1.0 / min_tick);
    return std::round(price * per_unit) / per_unit;
}

double cents(double value) { return std::round(value * 100) / 100; }

// The bid sits half a spread under last, and the ask a full spread above the bid. Last 100, spread
// 0.02 and tick 0.01 give bid 99.99 and ask 100.01.
void quote(Symbol& s) {
    s.bid = on_tick(s.last - s.spread / 2, s.min_tick);
    s.ask = on_tick(s.bid + s.spread, s.min_tick);
}

std::string now_text() {
    return fmt::format("{:%Y%m%d %H:%M:%S} UTC",
                       std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace

// random_ can be seeded from settings_.seed because settings_ is declared before random_ and so is
// built first.
Market::Market(Scenario scenario) : settings_(std::move(scenario)), random_(settings_.seed) {
    for (auto& s : settings_.symbols) {
        s.last = s.close = s.price;
        quote(s);
    }
    positions_ = settings_.positions;
    next_order_id_ = settings_.next_order_id;
    for (auto& o : settings_.orders) {
        next_order_id_ = std::max(next_order_id_, o.id + 1);
        orders_[o.id] = o;
    }
    // Must come after the quoting and position setup above. This snapshot is the baseline pnl
    // subtracts to get today's unrealized change.
    for (const auto& a : settings_.accounts) unrealized_at_start_[a.id] = unrealized(a.id);
}

bool Market::has_account(std::string_view id) const {
    return std::any_of(accounts().begin(), accounts().end(),
                       [&](const Account& a) { return a.id == id; });
}

const Symbol* Market::find(std::string_view symbol, std::int64_t con_id) const {
    for (const auto& s : settings_.symbols) {
        if (con_id > 0 ? s.con_id == con_id : same_text(s.symbol, symbol)) return &s;
    }
    return nullptr;
}

std::vector<const Symbol*> Market::matching(std::string_view pattern) const {
    std::vector<const Symbol*> found;
    if (pattern.empty()) return found;
    for (const auto& s : settings_.symbols)
        if (same_text(s.symbol.substr(0, pattern.size()), pattern)) found.push_back(&s);
    // The second pass adds name matches not already found, so prefix matches come first and none
    // appears twice.
    for (const auto& s : settings_.symbols) {
        bool listed = std::find(found.begin(), found.end(), &s) != found.end();
        if (!listed && contains_text(s.long_name, pattern)) found.push_back(&s);
    }
    // TWS answers at most sixteen samples.
    if (found.size() > 16) found.resize(16);
    return found;
}

void Market::move_prices() {
    if (!settings_.prices_move) return;
    std::uniform_int_distribution<int> step(-3, 3);
    std::uniform_int_distribution<int> lots(1, 9);
    for (auto& s : settings_.symbols) {
        // With a swing set, last alternates on each call between price + swing and price, on the
        // tick grid. Otherwise it walks by -3 to +3 ticks, and a step that would leave it at or
        // below one tick is dropped.
        if (settings_.price_swing > 0) {
            s.last =
                on_tick(s.last == s.price ? s.price + settings_.price_swing : s.price, s.min_tick);
        } else {
            double moved = on_tick(s.last + step(random_) * s.min_tick, s.min_tick);
            if (moved > s.min_tick) s.last = moved;
        }
        quote(s);
        s.bid_size = lots(random_) * 100;
        s.ask_size = lots(random_) * 100;
        s.last_size = lots(random_) * 100;
    }
}

Order* Market::order(std::int64_t id) {
    auto it = orders_.find(id);
    return it == orders_.end() ? nullptr : &it->second;
}

Order& Market::add_order(Order order) {
    order.perm_id = ++next_perm_id_;
    next_order_id_ = std::max(next_order_id_, order.id + 1);
    // An existing order with the same id is replaced and gets a fresh perm id. The first perm id
    // handed out is 3,000,000,001.
    auto [it, inserted] = orders_.insert_or_assign(order.id, std::move(order));
    return it->second;
}

bool Market::marketable(const Order& o) const {
    const Symbol* s = find(o.symbol);
    if (s == nullptr || !o.working() || o.remaining() <= 0) return false;
    if (o.type == "MKT") return true;
    if (o.type != "LMT") return false;
    // A buy limit trades when the ask is at or under it, and a sell limit when the bid is at or
    // over it.
    return o.buys() ? s->ask <= o.lmt_price : s->bid >= o.lmt_price;
}

const Execution& Market::fill(Order& o) {
    // The symbol must be in the book, since find's result is used unchecked. marketable returns
    // false for orders whose symbol is missing.
    const Symbol& s = *find(o.symbol);
    double price = o.buys() ? s.ask : s.bid;
    double shares = o.remaining();
    double signed_shares = o.buys() ? shares : -shares;

    Position& p = position_of(o.account, s.symbol);
    // A fill reduces when it runs against the held side. Example: long 100 at 50, selling 150 at
    // 55 closes 100 for 500 realized and leaves -50, and the crossing rule below resets avg_cost
    // to 55.
    bool reduces = p.quantity != 0 && (p.quantity > 0) != (signed_shares > 0);
    if (reduces) {
        double closed = std::min(std::fabs(p.quantity), shares);
        double per_share = p.quantity > 0 ? price - p.avg_cost : p.avg_cost - price;
        realized_today_[o.account] += cents(closed * per_share);
    }
    double after = p.quantity + signed_shares;
    if (!reduces) {
        // Opening or adding averages the cost by signed quantity, so 100 at 50 plus 100 at 60
        // gives 55. A partial reduce keeps the old cost, and so does a close to exactly zero.
        p.avg_cost = (p.quantity * p.avg_cost + signed_shares * price) / after;
    } else if ((after > 0) != (p.quantity > 0) && after != 0) {
        p.avg_cost = price;  // crossed through zero: the rest is a new position
    }
    p.quantity = after;

    o.avg_fill_price = (o.filled * o.avg_fill_price + shares * price) / (o.filled + shares);
    o.filled += shares;
    o.last_fill_price = price;
    o.status = "Filled";

    Execution x;
    x.exec_id = fmt::format("0000e0d5.{:08x}.01.01", executions_.size() + 1);
    x.order_id = o.id;
    x.client_id = o.client_id;
    x.perm_id = o.perm_id;
    x.account = o.account;
    x.symbol = s.symbol;
    x.side = o.buys() ? "BOT" : "SLD";
    x.shares = shares;
    x.price = price;
    x.cum_qty = o.filled;
    x.avg_price = o.avg_fill_price;
    x.time = now_text();
    // Half a cent per share with a 1.00 minimum: 100 shares cost 1.00, and 1000 shares cost 5.00.
    x.commission = std::max(1.0, cents(shares * 0.005));
    x.order_ref = o.order_ref;
    executions_.push_back(std::move(x));
    return executions_.back();
}

Position& Market::position_of(const std::string& account, const std::string& symbol) {
    for (auto& p : positions_)
        if (p.account == account && p.symbol == symbol) return p;
    positions_.push_back({account, symbol, 0, 0});
    return positions_.back();
}

double Market::unrealized(std::string_view account) const {
    double total = 0;
    for (const auto& p : positions_) {
        const Symbol* s = find(p.symbol);
        if (p.account == account && s != nullptr) total += p.quantity * (s->last - p.avg_cost);
    }
    return cents(total);
}

Pnl Market::pnl(std::string_view account) const {
    Pnl out;
    double start_daily = 0;
    for (const auto& a : accounts()) {
        if (a.id == account) {
            out.realized = a.realized_pnl;
            start_daily = a.daily_pnl;
        }
    }
    double realized_today = 0;
    if (auto it = realized_today_.find(account); it != realized_today_.end())
        realized_today = it->second;
    double start_unrealized = 0;
    if (auto it = unrealized_at_start_.find(account); it != unrealized_at_start_.end())
        start_unrealized = it->second;
    out.unrealized = unrealized(account);
    out.realized = cents(out.realized + realized_today);
    // Daily is the scenario's start figure, plus the unrealized change since start, plus today's
    // realized. For example, 10 + (250 - 200) + 30 = 90.
    out.daily = cents(start_daily + out.unrealized - start_unrealized + realized_today);
    return out;
}

}  // namespace kestrel::sim::tws
