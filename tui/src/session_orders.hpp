#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format.hpp"
#include "kestrel/types.hpp"

namespace kestrel::tui {

// Realized profit and loss of closing orders, matched first-in-first-out against the filled
// opening orders of the same instrument. Takes the session orders newest first, as
// sorted_order_refs lists them; the figure at i is that of newest_first[i], absent for orders
// without one.
std::vector<std::optional<double>> realized_pnl(const std::vector<const Order*>& newest_first);

// The same worked out one instrument at a time, so that a change to one order needs only its
// instrument's figures again. Places are those of the newest-first list.
struct InstrumentGroups {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::string> instruments;
    std::vector<std::vector<std::uint32_t>> places;  // each instrument's orders, oldest first
    std::vector<std::uint32_t> group_of;             // by place; NONE without an instrument
};
InstrumentGroups group_by_instrument(const std::vector<const Order*>& newest_first);
// Writes the figures of one instrument's orders (`oldest_first`, from group_by_instrument).
void instrument_pnl(const std::vector<const Order*>& newest_first,
                    const std::vector<std::uint32_t>& oldest_first,
                    std::vector<std::optional<double>>& pnl);

struct SessionOrder {
    // The copy the state's list holds too while the order is in it.
    SharedOrder order;
    std::chrono::system_clock::time_point first_seen;
};

// Every order seen during the connection, by session-order key. Reading goes through the const
// accessors; every mutable access moves `revision()`, so what is worked out from the orders (the
// sorted list, the realized P&L) knows when to work again.
class SessionOrders {
  public:
    using Map = std::map<std::string, SessionOrder>;
    using const_iterator = Map::const_iterator;

    std::uint64_t revision() const { return revision_; }
    // Moves whenever an order is added or the orders are cleared: while it stays, the map holds
    // the same keys in the same entries.
    std::uint64_t keys_revision() const { return keys_revision_; }
    // An entry handed out for change, and the revision that moved to.
    struct Touch {
        std::uint64_t revision;
        const SessionOrder* entry;
    };
    // The entries handed out for change after revision `since` (some may be listed twice or not
    // have changed after all), or nothing when that is no longer known. Entries added since are
    // not listed: keys_revision() tells of those.
    std::optional<std::span<const Touch>> touched_since(std::uint64_t since) const {
        if (since < touched_from_) return std::nullopt;
        const auto first = std::upper_bound(
            touched_.begin(), touched_.end(), since,
            [](std::uint64_t r, const Touch& touch) { return r < touch.revision; });
        return std::span<const Touch>(first, touched_.end());
    }

    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    std::size_t count(const std::string& key) const { return map_.count(key); }
    const_iterator find(const std::string& key) const { return map_.find(key); }
    const SessionOrder& at(const std::string& key) const { return map_.at(key); }

    SessionOrder& at(const std::string& key) {
        ++revision_;
        SessionOrder& entry = map_.at(key);
        touch(entry);
        return entry;
    }
    SessionOrder& operator[](const std::string& key) {
        ++revision_;
        const std::size_t before = map_.size();
        SessionOrder& entry = map_[key];
        if (map_.size() != before) ++keys_revision_;
        touch(entry);
        return entry;
    }
    template <typename... Args>
    std::pair<Map::iterator, bool> emplace(Args&&... args) {
        ++revision_;
        auto placed = map_.emplace(std::forward<Args>(args)...);
        if (placed.second) ++keys_revision_;
        return placed;
    }
    // Replaces the order stored at `at` (keeping its first-seen instant).
    void replace(const_iterator at, const SharedOrder& order) {
        ++revision_;
        // Erasing the empty range gives the same position as a mutable iterator.
        SessionOrder& entry = map_.erase(at, at)->second;
        entry.order = order;
        touch(entry);
    }
    void clear() {
        ++revision_;
        ++keys_revision_;
        map_.clear();
        touched_.clear();
        touched_from_ = revision_;
    }

  private:
    Map map_;
    std::uint64_t revision_ = 0;
    std::uint64_t keys_revision_ = 0;

    // A short log: once full it starts again, and those who read it work from all orders once.
    static constexpr std::size_t kTouchedLog = 64;
    void touch(const SessionOrder& entry) {
        if (touched_.size() == kTouchedLog) {
            touched_.clear();
            touched_from_ = revision_ - 1;
        }
        touched_.push_back({revision_, &entry});
    }
    std::vector<Touch> touched_;
    // The log holds every entry handed out for change after this revision.
    std::uint64_t touched_from_ = 0;
};

// The session orders newest first and their realized P&L, kept between passes and worked out
// again only after the orders changed, and then only as far as the change reaches: when no
// order was added and no time moved, the list stays and only the changed orders' instruments
// have their P&L worked out again. Pointers into the orders, valid until they next change.
class OrderList {
  public:
    const std::vector<const Order*>& newest_first(const SessionOrders& orders);
    // The figure at i is that of newest_first(orders)[i].
    const std::vector<std::optional<double>>& realized_pnl(const SessionOrders& orders);

  private:
    // Forgets what was worked out from other orders.
    void follow(const SessionOrders& orders);
    // Brings the kept list up to date from the changed entries alone, when it can.
    bool follow_touched(const SessionOrders& orders);
    void sort(const SessionOrders& orders);
    // The same for the P&L: only the changed orders' instruments.
    bool update_pnl(const SessionOrders& orders);
    // Where `entry` stands in the map (its place), or size() when it is not there.
    std::size_t place_of(const SessionOrder* entry) const;
    std::string_view time_at(std::size_t place) const;

    const SessionOrders* source_ = nullptr;
    // The orders' revision the list, and the P&L, were last brought up to date at.
    std::uint64_t list_revision_ = 0;
    std::uint64_t pnl_revision_ = 0;
    bool sorted_ = false;
    bool pnl_known_ = false;
    // Counts the sorts: P&L places from an earlier list mean nothing.
    std::uint64_t sorts_ = 0;
    std::uint64_t pnl_sort_ = 0;

    std::vector<const Order*> newest_first_;
    // Where each of `newest_first_` stands in the map, for sorting the next list from this one,
    // and the other way round.
    std::vector<std::uint32_t> places_;
    std::vector<std::uint32_t> position_of_place_;
    // The map's entries in order, with the time key each order had when the list was sorted (one
    // after the other; `time_ends_` says where each ends) and the keys revision they were taken at.
    std::vector<const SessionOrder*> by_place_;
    std::string times_;
    std::vector<std::uint32_t> time_ends_;
    std::uint64_t keys_revision_ = 0;

    std::vector<std::optional<double>> pnl_;
    InstrumentGroups groups_;
};

// Copies of every session order, newest first by transactionTime, else issueTime.
std::vector<Order> sorted_orders(const SessionOrders& session_orders);
// The same list without copies: pointers into `session_orders`, valid until it next changes.
std::vector<const Order*> sorted_order_refs(const SessionOrders& session_orders);
// The same, starting from `places`: each entry's place in the map as the last call listed them
// (a list for another number of orders is ignored). Rewritten for the next call.
std::vector<const Order*> sorted_order_refs(const SessionOrders& session_orders,
                                            std::vector<std::uint32_t>& places);

}  // namespace kestrel::tui
