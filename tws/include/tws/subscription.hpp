#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "tws/records.hpp"

namespace tws {

struct End {};     // the request's end marker (positions end, contract data end, ...)
struct Empty {};   // nothing waiting (try_next) or the time-out passed (next_for)
struct Closed {};  // the subscription is over: cancelled, finished, or the connection is gone

// One read of a subscription: an item, the end marker, an error notice for the request,
// "nothing yet", or "over". After End of a one-shot request (contract details, matching
// symbols, open orders) and after an error notice that ends the request, reads give Closed.
// A stream of notices (Client::notices) has its notices as items and no second Notice.
template <class T>
using Read = std::conditional_t<std::is_same_v<T, Notice>, std::variant<Notice, End, Empty, Closed>,
                                std::variant<T, End, Notice, Empty, Closed>>;

// Rung whenever something lands in any subscription of one connection, so that one thread can
// serve all of them: it waits here, then takes what came with each subscription's try_next.
class Doorbell {
  public:
    void ring() {
        {
            std::lock_guard lock(mutex_);
            ++rings_;
        }
        rung_.notify_all();
    }

    // Returns once rung since `seen` (what the previous wait returned; 0 at first), at `until`,
    // or when `stop` is requested, with the rings so far.
    uint64_t wait(uint64_t seen, std::chrono::steady_clock::time_point until,
                  std::stop_token stop) {
        std::unique_lock lock(mutex_);
        rung_.wait_until(lock, stop, until, [&] { return rings_ != seen; });
        return rings_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any rung_;
    uint64_t rings_ = 0;
};

namespace detail {

// The queue the reader thread fills and the subscription drains.
template <class T>
class Queue {
  public:
    explicit Queue(std::shared_ptr<Doorbell> doorbell = nullptr) : doorbell_(std::move(doorbell)) {}

    void push(Read<T> read) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            items_.push_back(std::move(read));
        }
        ready_.notify_all();
        if (doorbell_) doorbell_->ring();
    }

    // Items already queued stay readable; reads after them give Closed.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        if (doorbell_) doorbell_->ring();
    }

    // Drops what is queued as well: used by cancel, whose caller wants nothing more.
    void discard() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            items_.clear();
        }
        ready_.notify_all();
    }

    Read<T> pop(std::optional<std::chrono::steady_clock::time_point> until) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !items_.empty() || closed_; };
        if (!until) {
            ready_.wait(lock, ready);
        } else if (!ready_.wait_until(lock, *until, ready)) {
            return Empty{};
        }
        if (items_.empty()) return Closed{};
        Read<T> read = std::move(items_.front());
        items_.pop_front();
        return read;
    }

    Read<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return closed_ ? Read<T>(Closed{}) : Read<T>(Empty{});
        Read<T> read = std::move(items_.front());
        items_.pop_front();
        return read;
    }

  private:
    const std::shared_ptr<Doorbell> doorbell_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Read<T>> items_;
    bool closed_ = false;
};

}  // namespace detail

// The answers of one request (or of the client-wide order-update stream). Move-only; dropping
// it cancels the request as cancel() does. Reads from several threads are safe but each item
// goes to one reader.
template <class T>
class Subscription {
  public:
    Subscription() = default;
    Subscription(std::shared_ptr<detail::Queue<T>> queue, int request_id,
                 std::function<void()> on_cancel)
        : queue_(std::move(queue)), request_id_(request_id), on_cancel_(std::move(on_cancel)) {}
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            queue_ = std::move(other.queue_);
            request_id_ = other.request_id_;
            on_cancel_ = std::move(other.on_cancel_);
            other.on_cancel_ = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    // Blocks until something arrives or the subscription is over.
    Read<T> next() { return queue_ ? queue_->pop(std::nullopt) : Read<T>(Closed{}); }

    // Waits at most `limit`; Empty when nothing came in time.
    Read<T> next_for(std::chrono::milliseconds limit) {
        return queue_ ? queue_->pop(std::chrono::steady_clock::now() + limit) : Read<T>(Closed{});
    }

    // Never blocks: Empty when nothing is waiting.
    Read<T> try_next() { return queue_ ? queue_->try_pop() : Read<T>(Closed{}); }

    // Sends TWS the request's cancel message where one exists (account summary, positions,
    // P&L, market data), stops routing answers here, and makes later reads give Closed.
    // Harmless when already cancelled, finished or disconnected.
    void cancel() {
        if (on_cancel_) std::exchange(on_cancel_, nullptr)();
        if (queue_) queue_->discard();
    }

    // The request id TWS knows this request by (the order id for a cancel's answers, -1 for
    // the client-wide streams).
    int request_id() const { return request_id_; }

  private:
    std::shared_ptr<detail::Queue<T>> queue_;
    int request_id_ = -1;
    std::function<void()> on_cancel_;
};

}  // namespace tws
