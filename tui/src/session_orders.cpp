#include "session_orders.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace kestrel::tui {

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

namespace {

// A lot left open by a filled opening order.
struct Lot {
    double price;
    double quantity;
};

const std::optional<std::string>& first_leg_effect(const Order& order) {
    static const std::optional<std::string> none;
    if (!order.legs || order.legs->empty()) return none;
    return order.legs->front().positionEffect;
}

// Calls `visit(i)` for every place of the newest-first list, oldest first: the list turned
// around, except that orders with equal times keep their relative order, as a stable
// oldest-first sort of the session orders would leave them.
template <typename Visit>
void for_each_oldest_first(const std::vector<const Order*>& newest_first, Visit&& visit) {
    std::size_t end = newest_first.size();
    while (end > 0) {
        const std::string_view time = order_time_key(*newest_first[end - 1]);
        std::size_t start = end - 1;
        while (start > 0 && order_time_key(*newest_first[start - 1]) == time) --start;
        for (std::size_t i = start; i < end; ++i) visit(static_cast<std::uint32_t>(i));
        end = start;
    }
}

}  // namespace

InstrumentGroups group_by_instrument(const std::vector<const Order*>& newest_first) {
    InstrumentGroups groups;
    groups.group_of.assign(newest_first.size(), InstrumentGroups::kNone);
    std::unordered_map<std::string_view, std::uint32_t> index;
    for_each_oldest_first(newest_first, [&](std::uint32_t i) {
        const auto& instrument = newest_first[i]->instrument;
        // An order without an instrument neither opens a lot nor finds one.
        if (!instrument || instrument->empty()) return;
        const auto [at, added] =
            index.try_emplace(*instrument, static_cast<std::uint32_t>(groups.instruments.size()));
        if (added) {
            groups.instruments.push_back(*instrument);
            groups.places.emplace_back();
        }
        groups.places[at->second].push_back(i);
        groups.group_of[i] = at->second;
    });
    return groups;
}

void instrument_pnl(const std::vector<const Order*>& newest_first,
                    const std::vector<std::uint32_t>& oldest_first,
                    std::vector<std::optional<double>>& pnl) {
    // Every opening lot is known before the first closing order is matched.
    std::vector<Lot> lots;
    std::vector<std::uint32_t> closings;
    for (const std::uint32_t i : oldest_first) {
        pnl[i].reset();
        const Order& o = *newest_first[i];
        // The cheap checks on the order's own fields come first.
        if (!o.averagePrice || !is_terminal_status(o.status)) continue;
        const auto& effect = first_leg_effect(o);
        if (!effect) continue;
        if (*effect == "OPENING") {
            if (o.filledQuantity && *o.filledQuantity != 0 && !std::isnan(*o.filledQuantity)) {
                lots.push_back({*o.averagePrice, std::abs(*o.filledQuantity)});
            }
        } else if (*effect == "CLOSING" && std::abs(o.filledQuantity.value_or(0.0)) > 0) {
            closings.push_back(i);
        }
    }
    // Without any lot a closing order has no figure at all.
    if (lots.empty()) return;
    std::size_t head = 0;  // the oldest lot not used up
    for (const std::uint32_t i : closings) {
        const Order& o = *newest_first[i];
        if (!session_order_key(o)) continue;
        const double close_price = *o.averagePrice;
        const bool closing_buy = o.side && *o.side == "BUY";
        double remaining = std::abs(*o.filledQuantity);
        double figure = 0;
        while (remaining > 0 && head < lots.size()) {
            Lot& lot = lots[head];
            const double m = std::min(remaining, lot.quantity);
            figure += (closing_buy ? lot.price - close_price : close_price - lot.price) * m;
            lot.quantity -= m;
            remaining -= m;
            if (lot.quantity < 0.0001) ++head;
        }
        pnl[i] = figure;
    }
}

std::vector<std::optional<double>> realized_pnl(const std::vector<const Order*>& newest_first) {
    std::vector<std::optional<double>> pnl(newest_first.size());
    for (const auto& places : group_by_instrument(newest_first).places) {
        instrument_pnl(newest_first, places, pnl);
    }
    return pnl;
}

void OrderList::follow(const SessionOrders& orders) {
    if (source_ == &orders) return;
    // Nothing kept from other orders may pass for these.
    *this = OrderList{};
    source_ = &orders;
}

std::size_t OrderList::place_of(const SessionOrder* entry) const {
    return static_cast<std::size_t>(std::find(by_place_.begin(), by_place_.end(), entry) -
                                    by_place_.begin());
}

std::string_view OrderList::time_at(std::size_t place) const {
    const std::uint32_t start = place == 0 ? 0 : time_ends_[place - 1];
    return std::string_view(times_).substr(start, time_ends_[place] - start);
}

bool OrderList::follow_touched(const SessionOrders& orders) {
    if (!sorted_ || keys_revision_ != orders.keys_revision()) return false;
    const auto touched = orders.touched_since(list_revision_);
    if (!touched) return false;
    for (const auto& touch : *touched) {
        const SessionOrder* entry = touch.entry;
        const std::size_t place = place_of(entry);
        if (place == by_place_.size() || order_time_key(*entry->order) != time_at(place)) {
            return false;
        }
        // The entry may hold another record of the order now.
        newest_first_[position_of_place_[place]] = &*entry->order;
    }
    return true;
}

void OrderList::sort(const SessionOrders& orders) {
    newest_first_ = sorted_order_refs(orders, places_);
    ++sorts_;
    position_of_place_.resize(places_.size());
    for (std::size_t i = 0; i < places_.size(); ++i) {
        position_of_place_[places_[i]] = static_cast<std::uint32_t>(i);
    }
    by_place_.clear();
    times_.clear();
    time_ends_.clear();
    for (const auto& [key, entry] : orders) {
        by_place_.push_back(&entry);
        times_ += order_time_key(*entry.order);
        time_ends_.push_back(static_cast<std::uint32_t>(times_.size()));
    }
    keys_revision_ = orders.keys_revision();
}

const std::vector<const Order*>& OrderList::newest_first(const SessionOrders& orders) {
    follow(orders);
    if (sorted_ && list_revision_ == orders.revision()) return newest_first_;
    // Most changes are a fill or a status: no order moves, and sorting again is wasted work.
    if (!follow_touched(orders)) sort(orders);
    sorted_ = true;
    list_revision_ = orders.revision();
    return newest_first_;
}

bool OrderList::update_pnl(const SessionOrders& orders) {
    if (!pnl_known_ || pnl_sort_ != sorts_) return false;
    const auto touched = orders.touched_since(pnl_revision_);
    if (!touched) return false;
    std::vector<std::uint32_t> again;
    for (const auto& touch : *touched) {
        const SessionOrder* entry = touch.entry;
        const std::size_t place = place_of(entry);
        if (place == by_place_.size()) return false;
        const std::uint32_t group = groups_.group_of[position_of_place_[place]];
        const auto& instrument = entry->order->instrument;
        if (group == InstrumentGroups::kNone) {
            // Still without an instrument: still without a figure.
            if (!instrument || instrument->empty()) continue;
            return false;
        }
        if (instrument != groups_.instruments[group]) return false;
        again.push_back(group);
    }
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    for (const std::uint32_t group : again) {
        instrument_pnl(newest_first_, groups_.places[group], pnl_);
    }
    return true;
}

const std::vector<std::optional<double>>& OrderList::realized_pnl(const SessionOrders& orders) {
    const auto& sorted = newest_first(orders);
    if (pnl_known_ && pnl_revision_ == orders.revision()) return pnl_;
    if (!update_pnl(orders)) {
        groups_ = group_by_instrument(sorted);
        pnl_.assign(sorted.size(), std::nullopt);
        for (const auto& places : groups_.places) instrument_pnl(sorted, places, pnl_);
        pnl_sort_ = sorts_;
    }
    pnl_known_ = true;
    pnl_revision_ = orders.revision();
    return pnl_;
}

}  // namespace kestrel::tui
