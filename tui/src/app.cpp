#include "app.hpp"

#include <date/tz.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "debug_log.hpp"
#include "format.hpp"
#include "run.hpp"

namespace kestrel::tui {

namespace {

constexpr auto NO_MIDNIGHT_LOOKBACK = std::chrono::hours(18);

int64_t epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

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
constexpr std::size_t RETURN_HEAP_AFTER_DROPPED = 1'000;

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
    if (dropped >= RETURN_HEAP_AFTER_DROPPED) malloc_trim(0);
}

namespace {

// The order key as a number, when it is one: brokers that send no order times (TWS) number
// their orders upwards, so among orders of one time the higher number is the newer order.
std::optional<std::int64_t> numeric_id(std::string_view key) {
    std::int64_t id = 0;
    const char* end = key.data() + key.size();
    auto [at, ec] = std::from_chars(key.data(), end, id);
    if (ec != std::errc{} || at != end || key.empty()) return std::nullopt;
    return id;
}

// A time key with its first 24 bytes packed into big-endian words (zero-padded), so that most
// comparisons are three integer comparisons; ISO time stamps fit whole. Equal times fall back
// to numeric order keys, numbers above other keys; `index` is the order's place in the map,
// which breaks the ties left.
struct PackedTimeKey {
    std::uint64_t words[3] = {0, 0, 0};
    std::string_view text;
    std::optional<std::int64_t> id;
    const Order* order = nullptr;
    std::uint32_t index = 0;

    PackedTimeKey(std::string_view key, std::string_view order_key, const Order* o, std::uint32_t i)
        : text(key), id(numeric_id(order_key)), order(o), index(i) {
        if (key.size() >= 24) {
            for (int w = 0; w < 3; ++w) {
                std::uint64_t word;
                std::memcpy(&word, key.data() + 8 * w, sizeof word);
                words[w] = std::byteswap(word);
            }
            return;
        }
        for (std::size_t i = 0; i < key.size(); ++i) {
            words[i / 8] |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * (i % 8));
        }
    }
};

// Newest first, then the higher numeric key, then the map's order: a strict total order, so
// every way of sorting gives the one list a stable sort of the map would.
bool newer(const PackedTimeKey& a, const PackedTimeKey& b) {
    // The packed words agree with the byte order of the whole text wherever they differ.
    for (int i = 0; i < 3; ++i) {
        if (a.words[i] != b.words[i]) return a.words[i] > b.words[i];
    }
    if (const int c = a.text.compare(b.text); c != 0) return c > 0;
    if (a.id != b.id) return a.id > b.id;
    return a.index < b.index;
}

// Insertion sort for a list that is nearly in order already; gives up (leaving some order of
// the same keys) once it has moved more than a few entries per key.
bool sort_nearly_sorted(std::vector<PackedTimeKey>& keyed) {
    std::size_t budget = 4 * keyed.size();
    for (std::size_t i = 1; i < keyed.size(); ++i) {
        if (!newer(keyed[i], keyed[i - 1])) continue;
        const PackedTimeKey item = keyed[i];
        std::size_t j = i;
        while (j > 0 && newer(item, keyed[j - 1])) {
            keyed[j] = keyed[j - 1];
            --j;
            if (budget-- == 0) {
                keyed[j] = item;
                return false;
            }
        }
        keyed[j] = item;
    }
    return true;
}

}  // namespace

std::vector<const Order*> sorted_order_refs(const SessionOrders& session_orders,
                                            std::vector<std::uint32_t>& places) {
    // Keys are looked up and packed once, not at every comparison.
    std::vector<PackedTimeKey> by_place;
    by_place.reserve(session_orders.size());
    for (const auto& [key, entry] : session_orders) {
        by_place.emplace_back(order_time_key(*entry.order), key, &*entry.order,
                              static_cast<std::uint32_t>(by_place.size()));
    }
    std::vector<PackedTimeKey> keyed;
    if (places.size() == by_place.size()) {
        // Usually one order changed since the last list: its order is nearly right still.
        keyed.reserve(by_place.size());
        for (const std::uint32_t place : places) keyed.push_back(by_place[place]);
        if (!sort_nearly_sorted(keyed)) std::sort(keyed.begin(), keyed.end(), newer);
    } else {
        keyed = std::move(by_place);
        std::sort(keyed.begin(), keyed.end(), newer);
    }
    places.clear();
    std::vector<const Order*> newest_first;
    newest_first.reserve(keyed.size());
    for (const auto& key : keyed) {
        newest_first.push_back(key.order);
        places.push_back(key.index);
    }
    return newest_first;
}

std::vector<const Order*> sorted_order_refs(const SessionOrders& session_orders) {
    std::vector<std::uint32_t> places;
    return sorted_order_refs(session_orders, places);
}

std::vector<Order> sorted_orders(const SessionOrders& session_orders) {
    std::vector<Order> orders;
    orders.reserve(session_orders.size());
    for (const Order* order : sorted_order_refs(session_orders)) orders.push_back(*order);
    return orders;
}

std::pair<int64_t, int64_t> order_range_ms(std::chrono::system_clock::time_point now,
                                           const std::string& zone_name) {
    const auto fallback = std::pair{epoch_ms(now - NO_MIDNIGHT_LOOKBACK), epoch_ms(now)};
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

void clamp_selections(App& app) {
    clamp(app.positions_table, app.state.positions.size());
    clamp(app.orders_table, app.session_orders.size());
    if (!app.state.accounts.empty() && app.account_index >= app.state.accounts.size())
        app.account_index = app.state.accounts.size() - 1;
}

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
    if (!candidate || candidate == app.active_symbol) return;
    debug_log("active symbol → {}\n", *candidate);
    subscribe_active_symbol(app, *candidate);
    app.active_symbol = std::move(candidate);
}

}  // namespace kestrel::tui
