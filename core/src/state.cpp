/*
 * AppState keeps an in-memory picture of the broker's data: accounts, metrics, orders, positions,
 * instruments, quotes, short locates, market-data status and default routes. apply sends each
 * event to a handler by its type. Metrics, orders and positions are kept only for the current
 * account. Orders and positions that name an account and arrive before any account is current are
 * buffered per account until an accounts event picks the current one. Metrics are cached per
 * account, so switching back to an account shows its last values at once, and positions take their
 * symbols from the instruments already received.
 */
#include "kestrel/state.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "kestrel/debug.hpp"

namespace kestrel {

namespace {

// Joins each item's debug text with ", " inside brackets, so a two-item list prints as "[x, y]"
// and an empty one as "[]".
template <typename T, typename Debug>
std::string debug_list(const std::vector<T>& items, Debug debug) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += debug(items[i]);
    }
    return out + "]";
}

// An absent map prints as "None" and a present one as "Some({k: v, ...})", in the std::map's
// sorted key order.
std::string debug_additional_fields(const std::optional<std::map<std::string, std::string>>& m) {
    if (!m) return "None";
    std::string out = "Some({";
    bool first = true;
    for (const auto& [k, v] : *m) {
        if (!first) out += ", ";
        first = false;
        out += debug_text(k) + ": " + debug_text(v);
    }
    return out + "})";
}

// Prints the routes nested by account and then by type.
std::string debug_routes(const DefaultRouteMap& routes) {
    std::string out = "{";
    bool first = true;
    for (const auto& [account, by_type] : routes) {
        if (!first) out += ", ";
        first = false;
        out += debug_text(account) + ": {";
        bool inner_first = true;
        for (const auto& [type, route] : by_type) {
            if (!inner_first) out += ", ";
            inner_first = false;
            out += debug_text(type) + ": " + debug_text(route);
        }
        out += "}";
    }
    return out + "}";
}

}  // namespace

bool AppState::debug_enabled() { return kestrel::debug_enabled(); }

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

// True when the event names no account, when no account is current yet, or when the ids match, so
// with no current account every event counts as current.
bool AppState::is_current_account(const std::string& account_id) const {
    return account_id.empty() || !current_account || current_account->id == account_id;
}

// The event is taken by value so that the handlers can move its contents into the state.
void AppState::apply(BrokerEvent event) {
    std::visit(
        [this](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, AccountsEvent>) {
                apply_accounts(e);
            } else if constexpr (std::is_same_v<E, AccountSwitchedEvent>) {
                apply_account_switched(e);
            } else if constexpr (std::is_same_v<E, MetricsEvent>) {
                apply_metrics(e);
            } else if constexpr (std::is_same_v<E, OrdersEvent>) {
                apply_orders(e);
            } else if constexpr (std::is_same_v<E, PositionsEvent>) {
                apply_positions(e);
            } else if constexpr (std::is_same_v<E, InstrumentsEvent>) {
                apply_instruments(e);
            } else if constexpr (std::is_same_v<E, PriceUpdateEvent>) {
                apply_price(e);
            } else if constexpr (std::is_same_v<E, ShortLocateDestinationsEvent>) {
                debug_line("[state] SHORT_LOCATE_DESTINATIONS: {}",
                           debug_list(e.destinations, debug_text));
                short_locate_destinations = std::move(e.destinations);
            } else if constexpr (std::is_same_v<E, ShortLocateUpdateEvent>) {
                debug_line("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", e.request.id,
                           e.request.symbol, to_string(e.request.status));
                // An update for a known request id replaces it in place, which keeps the list
                // order; a new id is appended. The return leaves only the visiting lambda.
                for (auto& existing : short_locates) {
                    if (existing.id == e.request.id) {
                        existing = std::move(e.request);
                        return;
                    }
                }
                short_locates.push_back(std::move(e.request));
            } else if constexpr (std::is_same_v<E, MarketDataStatusEvent>) {
                debug_line("[state] MARKET_DATA symbol={} delayed={} unavailable={}", e.symbol,
                           e.delayed, debug_opt_text(e.unavailable));
                // The key is copied out before the event is moved in, so it stays intact however
                // the map uses the two arguments.
                std::string symbol = e.symbol;
                market_data.insert_or_assign(std::move(symbol), std::move(e));
            } else if constexpr (std::is_same_v<E, QuotesStaleEvent>) {
                debug_line("[state] QUOTES_STALE {}", e.stale);
                // A stale event marks every symbol that has a quote, and a fresh one clears all
                // marks; apply_price unmarks a single symbol when a new quote for it arrives.
                stale_quotes.clear();
                if (e.stale)
                    for (const auto& [symbol, quote] : quotes) stale_quotes.insert(symbol);
            } else if constexpr (std::is_same_v<E, DefaultRoutesEvent>) {
                debug_line("[state] DEFAULT_ROUTES: {}", debug_routes(e.routes));
                default_routes = std::move(e.routes);
            }
            // Heartbeats and the connection's health carry no data: the program keeps the health.
        },
        event);
}

// When the current id changes, including to or from none, the old account's metrics, positions and
// orders are dropped and the cached metrics of the new account are restored. Buffered data is then
// applied only for the new current account, and every buffer is cleared afterwards. For example,
// if orders for A and B were buffered and A becomes current, A's orders are shown and B's are
// discarded.
void AppState::apply_accounts(AccountsEvent& e) {
    const auto old_id = current_account_id();
    const std::optional<std::string> new_id =
        e.current ? std::optional<std::string>(e.current->id) : std::nullopt;
    debug_line("[state] ACCOUNTS: old_current={} new_current={} available={}",
               debug_opt_text(old_id), debug_opt_text(new_id), e.accounts.size());
    if (old_id != new_id) {
        metrics.reset();
        if (new_id) {
            if (auto it = metrics_cache.find(*new_id); it != metrics_cache.end())
                metrics = it->second;
        }
        positions.clear();
        // Marks that no position list has arrived yet, which is different from an empty list.
        positions_received = false;
        orders.clear();
        debug_line("[state] Account changed — metrics_cached={}", metrics.has_value());
    }
    current_account = std::move(e.current);
    accounts = std::move(e.accounts);
    if (current_account) {
        const std::string& id = current_account->id;
        if (auto it = pending_positions.find(id); it != pending_positions.end()) {
            std::vector<Position> list = std::move(it->second);
            pending_positions.erase(it);
            fill_position_symbols(list);
            debug_line("[state] Applying {} buffered positions for account {}", list.size(), id);
            positions = std::move(list);
            positions_received = true;
        }
        if (auto it = pending_orders.find(id); it != pending_orders.end()) {
            std::vector<SharedOrder> list = std::move(it->second);
            pending_orders.erase(it);
            debug_line("[state] Applying {} buffered orders for account {}", list.size(), id);
            orders = std::move(list);
        }
    }
    pending_positions.clear();
    pending_orders.clear();
}

// A switch to an id missing from the accounts list is ignored. Metrics are reloaded from the cache
// even when the id is unchanged, so an account with no cached metrics shows none afterwards.
// Positions and orders are cleared only on a real change.
void AppState::apply_account_switched(AccountSwitchedEvent& e) {
    const auto old_id = current_account_id();
    debug_line("[state] ACCOUNT_SWITCHED: old={} new={}", debug_opt_text(old_id), e.account_id);
    const Account* found = nullptr;
    for (const auto& a : accounts) {
        if (a.id == e.account_id) {
            found = &a;
            break;
        }
    }
    if (!found) {
        debug_line("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", e.account_id);
        return;
    }
    const bool same = old_id && *old_id == e.account_id;
    current_account = *found;
    metrics.reset();
    if (auto it = metrics_cache.find(e.account_id); it != metrics_cache.end()) metrics = it->second;
    if (!same) {
        positions.clear();
        positions_received = false;
        orders.clear();
    }
    debug_line("[state] Switched to account {}, same={}, metrics_cached={}", e.account_id, same,
               metrics.has_value());
}

void AppState::apply_metrics(MetricsEvent& e) {
    const bool matches = is_current_account(e.account_id);
    debug_line("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
               debug_text(e.account_id), debug_opt_text(current_account_id()), matches);
    // Every event that names an account updates the cache, including events for accounts that are
    // not current, so a later switch can show them.
    if (!e.account_id.empty()) metrics_cache.insert_or_assign(e.account_id, e.metrics);
    if (matches) {
        debug_line("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                   debug_opt_number(e.metrics.equity), debug_opt_number(e.metrics.stockBuyingPower),
                   debug_opt_number(e.metrics.openPl), debug_opt_number(e.metrics.dayClosedPl));
        metrics = std::move(e.metrics);
    }
}

void AppState::apply_orders(OrdersEvent& e) {
    // With no current account, orders that name an account are buffered, and the latest list per
    // account wins. Orders that name no account fall through to the next branch and replace the
    // shown list directly.
    if (!current_account && !e.account_id.empty()) {
        pending_orders.insert_or_assign(e.account_id, std::move(e.orders));
    } else if (is_current_account(e.account_id)) {
        orders = std::move(e.orders);
    }
}

// Follows the same buffering rule as apply_orders. Symbols are filled in when the positions
// arrive, using the instruments known at that time.
void AppState::apply_positions(PositionsEvent& e) {
    if (!current_account && !e.account_id.empty()) {
        pending_positions.insert_or_assign(e.account_id, std::move(e.positions));
    } else if (is_current_account(e.account_id)) {
        fill_position_symbols(e.positions);
        positions = std::move(e.positions);
        positions_received = true;
    }
}

// Each incoming instrument replaces the existing one with the same symbol. One without a symbol
// replaces the first instrument that has none. Anything else is appended. For example, existing
// [AAPL, MSFT] and incoming [MSFT', TSLA] become [AAPL, MSFT', TSLA].
void AppState::apply_instruments(InstrumentsEvent& e) {
    // One lookup per instrument: a message of tens of thousands of symbols on top of as many
    // known ones must not cost their product on the main loop. Where the list holds a symbol
    // twice, the first one is the one replaced, as a front-to-back search would find it.
    std::unordered_map<std::string_view, std::size_t> by_symbol;
    std::optional<std::size_t> without_symbol;
    auto remember = [&](std::size_t index) {
        const auto& symbol = instruments[index].symbol;
        if (symbol) {
            // emplace keeps the first index for a symbol that appears twice.
            by_symbol.emplace(*symbol, index);
        } else if (!without_symbol) {
            without_symbol = index;
        }
    };
    by_symbol.reserve(instruments.size() + e.instruments.size());
    // Growing the list would move the strings the keys point into.
    instruments.reserve(instruments.size() + e.instruments.size());
    for (std::size_t i = 0; i < instruments.size(); ++i) remember(i);
    for (auto& instrument : e.instruments) {
        debug_line("[state] INSTRUMENT sym={} additionalFields={}",
                   debug_opt_text(instrument.symbol),
                   debug_additional_fields(instrument.additionalFields));
        std::optional<std::size_t> existing = without_symbol;
        if (instrument.symbol) {
            auto found = by_symbol.find(*instrument.symbol);
            existing =
                found == by_symbol.end() ? std::nullopt : std::optional<std::size_t>(found->second);
        }
        if (existing) {
            // The key points into the old symbol, which is the same text as the new one.
            if (instrument.symbol) by_symbol.erase(*instrument.symbol);
            // The symbol of the replaced instrument is overwritten here, so the key is re-added
            // below as a view into the new instrument's string.
            instruments[*existing] = std::move(instrument);
            if (instruments[*existing].symbol)
                by_symbol.emplace(*instruments[*existing].symbol, *existing);
        } else {
            instruments.push_back(std::move(instrument));
            remember(instruments.size() - 1);
        }
    }
}

// Merges a partial quote, where only the fields present overwrite stored ones. A stored bid of 10
// and ask of 11, updated with only last 10.5, keeps the bid and ask and gains the last price. A
// new symbol starts with all fields empty.
void AppState::apply_price(PriceUpdateEvent& e) {
    PriceQuote& q = e.quote;
    // Checked first: the quote stream is the hot path and the arguments cost formatting.
    if (debug_enabled()) {
        debug_line("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol,
                   debug_opt_number(q.bid), debug_opt_number(q.ask), debug_opt_number(q.last));
    }
    auto it = quotes.find(q.symbol);
    if (it == quotes.end())
        it = quotes.emplace(q.symbol, PriceQuote{q.symbol, {}, {}, {}, {}}).first;
    PriceQuote& stored = it->second;
    // Any fresh update clears the stale mark for its symbol.
    stale_quotes.erase(q.symbol);
    if (q.bid) stored.bid = q.bid;
    if (q.ask) stored.ask = q.ask;
    if (q.last) stored.last = q.last;
    if (q.time) stored.time = q.time;
}

// Fills in only positions that lack a symbol but carry an instrument id. The id index is built
// lazily at the first such position, so a list whose positions all have symbols builds no map. A
// position whose id matches no instrument keeps no symbol.
void AppState::fill_position_symbols(std::vector<Position>& list) const {
    std::unordered_map<std::string_view, const Instrument*> by_id;
    bool indexed = false;
    for (auto& p : list) {
        if (p.symbol || !p.positionKey || !p.positionKey->instrumentId) continue;
        if (!indexed) {
            indexed = true;
            by_id.reserve(instruments.size());
            // The first instrument with an id wins, as a front-to-back search would.
            for (const auto& instrument : instruments)
                if (instrument.id) by_id.emplace(*instrument.id, &instrument);
        }
        if (auto found = by_id.find(*p.positionKey->instrumentId); found != by_id.end())
            p.symbol = found->second->symbol;
    }
}

}  // namespace kestrel
