#include "session_orders.hpp"

#include "app.hpp"
#include "format.hpp"

namespace kestrel::tui {

void OrderList::follow(const SessionOrders& orders) {
    if (source_ == &orders && revision_ == orders.revision()) return;
    source_ = &orders;
    revision_ = orders.revision();
    sorted_ = false;
    pnl_known_ = false;
}

const std::vector<const Order*>& OrderList::newest_first(const SessionOrders& orders) {
    follow(orders);
    if (!sorted_) {
        newest_first_ = sorted_order_refs(orders, places_);
        sorted_ = true;
    }
    return newest_first_;
}

const std::unordered_map<std::string, double>& OrderList::realized_pnl(
    const SessionOrders& orders) {
    const auto& sorted = newest_first(orders);
    if (!pnl_known_) {
        pnl_ = tui::realized_pnl(sorted);
        pnl_known_ = true;
    }
    return pnl_;
}

}  // namespace kestrel::tui
