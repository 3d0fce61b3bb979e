#include "session_orders.hpp"

#include <algorithm>

#include "app.hpp"

namespace kestrel::tui {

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
        if (group == InstrumentGroups::NONE) {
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
