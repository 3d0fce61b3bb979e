#include "pacer.hpp"

#include <algorithm>

namespace tws::detail {

bool Pacer::acquire(Lane lane) {
    std::unique_lock lock(mutex_);
    const bool order = lane == Lane::order;
    if (order) ++orders_waiting_;
    for (;;) {
        if (closed_) break;
        const auto now = Clock::now();
        const bool my_turn = order || orders_waiting_ == 0;
        if (my_turn && now >= next_free_) {
            // An idle pacer saves no slots up: the next one is a full spacing away.
            next_free_ = std::max(now, next_free_) + spacing_;
            if (order) --orders_waiting_;
            changed_.notify_all();
            return true;
        }
        if (now >= next_free_) {
            changed_.wait(lock);  // the slot is free but an order goes first
        } else {
            changed_.wait_until(lock, next_free_);
        }
    }
    if (order) --orders_waiting_;
    return false;
}

void Pacer::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

}  // namespace tws::detail
