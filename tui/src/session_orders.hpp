#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrel/types.hpp"

namespace kestrel::tui {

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

    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    std::size_t count(const std::string& key) const { return map_.count(key); }
    const_iterator find(const std::string& key) const { return map_.find(key); }
    const SessionOrder& at(const std::string& key) const { return map_.at(key); }

    SessionOrder& at(const std::string& key) {
        ++revision_;
        return map_.at(key);
    }
    SessionOrder& operator[](const std::string& key) {
        ++revision_;
        return map_[key];
    }
    template <typename... Args>
    std::pair<Map::iterator, bool> emplace(Args&&... args) {
        ++revision_;
        return map_.emplace(std::forward<Args>(args)...);
    }
    // Replaces the order stored at `at` (keeping its first-seen instant).
    void replace(const_iterator at, const SharedOrder& order) {
        ++revision_;
        // Erasing the empty range gives the same position as a mutable iterator.
        map_.erase(at, at)->second.order = order;
    }
    void clear() {
        ++revision_;
        map_.clear();
    }

  private:
    Map map_;
    std::uint64_t revision_ = 0;
};

// The session orders newest first and their realized P&L, kept between passes and worked out
// again only after the orders changed. Pointers into the orders, valid until they next change.
class OrderList {
  public:
    const std::vector<const Order*>& newest_first(const SessionOrders& orders);
    const std::unordered_map<std::string, double>& realized_pnl(const SessionOrders& orders);

  private:
    // Forgets what was worked out from other orders or an older revision of them.
    void follow(const SessionOrders& orders);

    const SessionOrders* source_ = nullptr;
    std::uint64_t revision_ = 0;
    bool sorted_ = false;
    bool pnl_known_ = false;
    std::vector<const Order*> newest_first_;
    // Where each of `newest_first_` stands in the map, for sorting the next list from this one.
    std::vector<std::uint32_t> places_;
    std::unordered_map<std::string, double> pnl_;
};

}  // namespace kestrel::tui
