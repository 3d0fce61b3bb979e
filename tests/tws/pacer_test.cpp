// The pacer that keeps what the client sends under TWS's messages-per-second limit.
#include "pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tws::detail {
namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;

// The most slots taken within any `window` of the recorded times.
size_t busiest_window(std::vector<Clock::time_point> times, Clock::duration window) {
    std::sort(times.begin(), times.end());
    size_t most = 0;
    for (size_t i = 0, j = 0; j < times.size(); ++j) {
        while (times[j] - times[i] >= window) ++i;
        most = std::max(most, j - i + 1);
    }
    return most;
}

TEST(TwsPacer, NoWindowHoldsMoreThanItsShareFromSeveralThreads) {
    Pacer pacer(10, 100ms);
    std::mutex mutex;
    std::vector<Clock::time_point> taken;
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                ASSERT_TRUE(pacer.acquire(t == 0 ? Pacer::Lane::order : Pacer::Lane::other));
                std::lock_guard lock(mutex);
                taken.push_back(Clock::now());
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_EQ(taken.size(), 45u);
    std::sort(taken.begin(), taken.end());
    // Slots are 10 ms apart; a sender delayed between its slot and its clock reading may move
    // one reading into the next window.
    EXPECT_LE(busiest_window(taken, 100ms), 11u);
    EXPECT_GE(taken.back() - taken.front(), 400ms);
}

TEST(TwsPacer, AnOrderWaitingGoesBeforeOtherMessagesWaiting) {
    // One slot a second: whoever goes first is a second ahead of the other.
    Pacer pacer(1, 1s);
    ASSERT_TRUE(pacer.acquire(Pacer::Lane::other));  // the window is full
    std::mutex mutex;
    std::vector<std::string> order;
    std::thread other([&] {
        ASSERT_TRUE(pacer.acquire(Pacer::Lane::other));
        std::lock_guard lock(mutex);
        order.push_back("other");
    });
    std::this_thread::sleep_for(30ms);  // the other message waits first
    std::thread placed([&] {
        ASSERT_TRUE(pacer.acquire(Pacer::Lane::order));
        std::lock_guard lock(mutex);
        order.push_back("order");
    });
    other.join();
    placed.join();
    EXPECT_EQ(order, (std::vector<std::string>{"order", "other"}));
}

TEST(TwsPacer, CloseWakesEveryWaiter) {
    Pacer pacer(1, 1h);
    ASSERT_TRUE(pacer.acquire(Pacer::Lane::other));
    std::atomic<int> refused = 0;
    std::thread a([&] { refused += !pacer.acquire(Pacer::Lane::other); });
    std::thread b([&] { refused += !pacer.acquire(Pacer::Lane::order); });
    std::this_thread::sleep_for(50ms);
    pacer.close();
    a.join();
    b.join();
    EXPECT_EQ(refused, 2);
    EXPECT_FALSE(pacer.acquire(Pacer::Lane::order));
}

}  // namespace
}  // namespace tws::detail
