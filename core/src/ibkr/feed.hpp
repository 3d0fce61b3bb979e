#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "tws/subscription.hpp"

namespace kestrel::ibkr {

// A streaming request that may be asked for again while a thread reads it (TWS drops market
// data and P&L after "restored - data lost", and a refused line is opened again for delayed
// data). The reader takes the current subscription each time round: a replacement ends the
// reads of the one it holds, and `replaced` tells that end from the stream's own.
template <class T>
class Feed {
  public:
    using Answers = std::shared_ptr<tws::Subscription<T>>;

    // The subscription to read, or nothing once the feed is cancelled.
    Answers reading() const {
        std::lock_guard lock(mutex_);
        return cancelled_ ? nullptr : current_;
    }

    // Puts `next` in place and ends the old subscription; false when the feed was cancelled
    // meanwhile (`next` is then dropped, which cancels it too).
    bool replace(tws::Subscription<T> next) {
        Answers old;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return false;
            old = std::exchange(current_, std::make_shared<tws::Subscription<T>>(std::move(next)));
        }
        changed_.notify_all();
        if (old) old->cancel();
        return true;
    }

    // Waits until `read` is replaced or the feed cancelled: the replacement, or nothing.
    Answers wait_replaced(const Answers& read) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || current_ != read; });
        return cancelled_ ? nullptr : current_;
    }

    // True when `read` is no longer the feed's subscription: its end is not the feed's.
    bool replaced(const Answers& read) const {
        std::lock_guard lock(mutex_);
        return !cancelled_ && current_ != read;
    }

    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
        if (current_) current_->cancel();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Answers current_;
    bool cancelled_ = false;
};

}  // namespace kestrel::ibkr
