#pragma once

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
        if (old) old->cancel();
        return true;
    }

    // True when `read` is no longer the feed's subscription: its end is not the feed's.
    bool replaced(const Answers& read) const {
        std::lock_guard lock(mutex_);
        return !cancelled_ && current_ != read;
    }

    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (current_) current_->cancel();
    }

  private:
    mutable std::mutex mutex_;
    Answers current_;
    bool cancelled_ = false;
};

}  // namespace kestrel::ibkr
