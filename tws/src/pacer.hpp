#pragma once

// TWS takes at most 50 messages a second from one client and answers more with error 100 (and
// may drop the connection): every message the client sends first takes a slot here.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tws::detail {

// Some room below TWS's 50, for clock and network jitter between the two ends.
inline constexpr int kMessagesPerSecond = 45;

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    // Orders and cancels take free slots before everything else waiting.
    enum class Lane { order, other };

    // Slots are spread evenly, one per window / per_window: TWS counts what it receives, and a
    // full second's share sent in one burst can land in the same second at TWS as the next
    // burst when TWS reads late.
    explicit Pacer(int per_window = kMessagesPerSecond,
                   Clock::duration window = std::chrono::seconds(1))
        : spacing_(window / per_window) {}

    // Waits until the next slot; false once closed.
    bool acquire(Lane lane);
    // Wakes every waiter with false; later acquires fail at once.
    void close();

  private:
    const Clock::duration spacing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point next_free_{};
    int orders_waiting_ = 0;
    bool closed_ = false;
};

}  // namespace tws::detail
