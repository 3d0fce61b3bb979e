/*
 * Main-thread helpers around the App record. They keep the session's order table and the state's
 * order list sharing one copy of each unchanged order, and work out the order-history window from
 * local midnight. They keep table selections inside their lists, and route broker requests to the
 * request worker or run them at once. The active symbol follows the focused table's selected row
 * and is subscribed under one coalesce key, so a fast scroll leaves only the latest subscription
 * waiting.
 */
#include "app.hpp"

#include <date/tz.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "debug_log.hpp"
#include "format.hpp"

namespace kestrel::tui {

namespace {

// Window length used when midnight cannot be found: the history then reaches 18 hours back from
// now.
constexpr auto kNoMidnightLookback = std::chrono::hours(18);

int64_t epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A selection past the end moves to the last row, and an empty table loses it: selected 5 with 3
// rows becomes 2.
void clamp(TableSelection& table, size_t rows) {
    if (!table.selected || *table.selected < rows) return;
    if (rows == 0) {
        table.select(std::nullopt);
    } else {
        table.selected = rows - 1;
    }
}

std::optional<std::string> candidate_symbol(App& app) {
    if (app.focus == Focus::OrdersTable) {
        if (!app.orders_table.selected) return std::nullopt;
        const auto& orders = app.order_list.newest_first(app.session_orders);
        if (*app.orders_table.selected >= orders.size()) return std::nullopt;
        return orders[*app.orders_table.selected]->instrument;
    }
    if (!app.positions_table.selected) return std::nullopt;
    if (*app.positions_table.selected >= app.state.positions.size()) return std::nullopt;
    return app.state.positions[*app.positions_table.selected].symbol;
}

}  // namespace

App::App(Config cfg) : config(std::move(cfg)) { refresh_ms = config.tui.refresh_ms; }

// Fresh copies dropped in one pass past which the freed heap goes back to the system: a long list
// arriving again would otherwise leave its duplicates' memory with the allocator for good.
constexpr std::size_t kReturnHeapAfterDropped = 1'000;

// Orders without a session key are skipped. An order already sharing the session's pointer is left
// alone, and an equal copy is swapped for the session's pointer and counted as dropped. A changed
// order replaces the session's entry, and a new one is added, stamped with the time of this pass.
void App::sync_session_orders() {
    const auto now = std::chrono::system_clock::now();
    std::size_t dropped = 0;
    for (SharedOrder& order : state.orders) {
        auto key = session_order_key(*order);
        if (!key) continue;
        auto found = session_orders.find(*key);
        if (found != session_orders.end()) {
            const SharedOrder& known = found->second.order;
            if (known.shares(order)) continue;
            // An unchanged order arrives as a fresh copy with every list: the state takes the
            // session's copy instead, so the order is held once.
            if (*known == *order) {
                order = known;
                ++dropped;
            } else {
                session_orders.replace(found, order);
            }
        } else {
            session_orders.emplace(std::move(*key), SessionOrder{order, now});
        }
    }
    // malloc_trim(0) asks glibc to hand freed heap back; smaller passes skip it.
    if (dropped >= kReturnHeapAfterDropped) malloc_trim(0);
}

std::pair<int64_t, int64_t> order_range_ms(std::chrono::system_clock::time_point now,
                                           const std::string& zone_name) {
    const auto fallback = std::pair{epoch_ms(now - kNoMidnightLookback), epoch_ms(now)};
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(zone_name);
    } catch (const std::exception&) {
        // Without the zone rules there is no midnight to find.
        return fallback;
    }
    const auto local_now = zone->to_local(now);
    const auto midnight = date::floor<date::days>(local_now);
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::nonexistent) return fallback;
    // Unique or ambiguous: `first` is the earlier of the two offsets' instants.
    const auto start = date::sys_seconds{midnight.time_since_epoch()} - info.first.offset;
    return {epoch_ms(start), epoch_ms(now)};
}

std::pair<int64_t, int64_t> today_order_range_ms() {
    return order_range_ms(std::chrono::system_clock::now(), "America/New_York");
}

std::optional<std::chrono::seconds> quote_age(const App& app, const std::string& symbol) {
    const auto seen = app.quote_seen.find(symbol);
    if (seen == app.quote_seen.end()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            seen->second);
}

void request_todays_orders(BrokerHandle& handle, std::string_view occasion) {
    const auto [start, end] = today_order_range_ms();
    if (auto history = handle.request_order_history(start, end); !history)
        debug_log("order history {} failed: {}\n", occasion, history.error().display());
}

void clamp_selections(App& app) {
    clamp(app.positions_table, app.state.positions.size());
    clamp(app.orders_table, app.session_orders.size());
    // With no accounts the index is left as it is.
    if (!app.state.accounts.empty() && app.account_index >= app.state.accounts.size())
        app.account_index = app.state.accounts.size() - 1;
}

// With neither a worker nor a handle the request is dropped, and a request that returns an empty
// completion runs nothing afterwards.
void submit_request(App& app, Request request, const std::string& coalesce_key, bool order_change) {
    if (app.worker) {
        app.worker->submit(std::move(request), coalesce_key, order_change);
        return;
    }
    if (!app.handle) return;
    if (Completion done = request(*app.handle)) done(app);
}

void subscribe_active_symbol(App& app, const std::string& symbol) {
    submit_request(
        app,
        [symbol](BrokerHandle& handle) -> Completion {
            (void)handle.subscribe_quotes({symbol});
            return {};
        },
        "quotes:active");
}

void update_active_symbol(App& app) {
    auto candidate = candidate_symbol(app);
    // With no candidate, no request is sent and the previous active symbol stays.
    if (!candidate || candidate == app.active_symbol) return;
    debug_log("active symbol → {}\n", *candidate);
    subscribe_active_symbol(app, *candidate);
    app.active_symbol = std::move(candidate);
}

}  // namespace kestrel::tui
