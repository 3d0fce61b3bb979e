#pragma once

// An unbounded multi-producer, single-consumer channel whose ends know when the other side is
// gone: a send to a dropped receiver fails (the producers' signal to stop), and `try_recv` tells
// "empty" from "closed" (every sender dropped and nothing left).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace kestrel {

namespace detail {
template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 1;
    bool receiver_alive = true;
    std::function<void()> on_send;  // called under the lock; must not touch the channel
};
}  // namespace detail

enum class RecvStatus { Empty, Closed };

template <typename T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Sender(const Sender& other) : core_(other.core_) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->senders;
        }
    }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is dropped then.
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
            if (core_->on_send) core_->on_send();
        }
        core_->ready.notify_one();
        return true;
    }

    bool receiver_alive() const {
        if (!core_) return false;
        std::lock_guard lock(core_->mutex);
        return core_->receiver_alive;
    }

  private:
    void release() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            --core_->senders;
            if (core_->senders == 0 && core_->on_send) core_->on_send();
        }
        core_->ready.notify_all();
        core_.reset();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // `notify` runs on the sending thread after every send, and when the last sender goes, so a
    // consumer that sleeps on something else can be woken. It must be quick and must not use
    // this channel.
    void on_send(std::function<void()> notify) {
        std::lock_guard lock(core_->mutex);
        core_->on_send = std::move(notify);
    }

    // A value, or why there is none: Empty (senders still alive) or Closed.
    std::variant<T, RecvStatus> try_recv() {
        std::lock_guard lock(core_->mutex);
        return take_locked();
    }

    // Waits at most `timeout` for a value.
    std::variant<T, RecvStatus> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_for(lock, timeout,
                              [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked();
    }

  private:
    std::variant<T, RecvStatus> take_locked() {
        if (!core_->queue.empty()) {
            T value = std::move(core_->queue.front());
            core_->queue.pop_front();
            return value;
        }
        return core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
    }
    void close() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
        // The queue's values are destroyed under the lock; they own only data.
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kestrel
