/*
 * Runs broker requests off the calling thread on two lanes: one for ordinary requests and one for
 * order changes. Each lane is a FIFO queue served by its own thread and condition variable, and
 * one mutex in `Shared` guards both queues and the completion list. A request runs against the
 * shared `BrokerHandle` outside the lock and returns a `Completion` that acts on `App`. That
 * completion is queued, `Wakeup` is signalled, and `take_completions` hands the queued completions
 * to the caller. `stop` discards queued work and completions and then joins both threads.
 */
#include "request_worker.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>

#include "app.hpp"

namespace kestrel::tui {

// `Shared` lives on the heap, so the threads' reference to it stays valid when `RequestWorker` is
// moved.
struct RequestWorker::Shared {
    struct Queued {
        Request request;
        std::string coalesce_key;
    };
    // One thread's queue of requests, served in the order they were asked for.
    struct Lane {
        std::deque<Queued> queue;
        std::condition_variable_any ready;
    };

    std::shared_ptr<BrokerHandle> handle;
    std::shared_ptr<Wakeup> wakeup;
    mutable std::mutex mutex;
    Lane requests;
    Lane orders;
    std::vector<Completion> completions;
};

namespace {

using Shared = RequestWorker::Shared;

Completion run_one(const Request& request, BrokerHandle& handle) {
    try {
        return request(handle);
    } catch (const std::exception& e) {
        // A connector that throws must not take the lane, and every later request, with it.
        return [text = std::string(e.what())](App& app) {
            app.status = fmt::format("Request failed: {}", text);
        };
    }
}

void work(const std::stop_token& stop, Shared& shared, Shared::Lane& lane) {
    std::unique_lock lock(shared.mutex);
    // The wait returns false once stop is requested, which ends the loop. A request is popped
    // under the lock but run with the lock released, so `submit` and `take_completions` are not
    // held up.
    while (lane.ready.wait(lock, stop, [&] { return !lane.queue.empty(); })) {
        Request request = std::move(lane.queue.front().request);
        lane.queue.pop_front();
        lock.unlock();
        Completion done = run_one(request, *shared.handle);
        lock.lock();
        // Checking after relocking keeps a result that finishes during `stop()` from being queued
        // after `stop()` has cleared the completions.
        if (stop.stop_requested()) return;
        // An empty completion is not queued, but the wakeup is still signalled.
        if (done) shared.completions.push_back(std::move(done));
        if (shared.wakeup) shared.wakeup->signal();
    }
}

}  // namespace

Result<RequestWorker> RequestWorker::start(std::shared_ptr<BrokerHandle> handle,
                                           std::shared_ptr<Wakeup> wakeup) {
    auto shared = std::make_unique<Shared>();
    shared->handle = std::move(handle);
    shared->wakeup = std::move(wakeup);
    Shared& s = *shared;
    try {
        // If the second thread fails to start, unwinding destroys the first `jthread`, which
        // requests stop and joins before the error is returned.
        std::jthread requests([&s](std::stop_token stop) { work(stop, s, s.requests); });
        std::jthread orders([&s](std::stop_token stop) { work(stop, s, s.orders); });
        return RequestWorker(std::move(shared), std::move(requests), std::move(orders));
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error::io(fmt::format("Failed to start the request worker: {}", e.what())));
    }
}

RequestWorker::RequestWorker(std::unique_ptr<Shared> shared, std::jthread requests,
                             std::jthread orders)
    : shared_(std::move(shared)), requests_(std::move(requests)), orders_(std::move(orders)) {}

RequestWorker::RequestWorker(RequestWorker&&) noexcept = default;

RequestWorker& RequestWorker::operator=(RequestWorker&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        requests_ = std::move(other.requests_);
        orders_ = std::move(other.orders_);
    }
    return *this;
}

RequestWorker::~RequestWorker() { stop(); }

void RequestWorker::stop() {
    // A moved-from or already stopped worker has nothing to do.
    if (!shared_) return;
    {
        const std::lock_guard lock(shared_->mutex);
        // Queued requests are dropped before joining. A request that is already running still
        // finishes before `join` returns.
        shared_->requests.queue.clear();
        shared_->orders.queue.clear();
        shared_->completions.clear();
    }
    for (std::jthread* lane : {&requests_, &orders_}) {
        lane->request_stop();
        lane->join();
    }
    shared_.reset();
}

void RequestWorker::submit(Request request, const std::string& coalesce_key, bool order_change) {
    Shared::Lane& lane = order_change ? shared_->orders : shared_->requests;
    {
        const std::lock_guard lock(shared_->mutex);
        // An empty key never coalesces. A match keeps its place in the queue and takes the newer
        // request; for example, a refresh queued third is replaced and stays third.
        if (!coalesce_key.empty()) {
            for (auto& queued : lane.queue) {
                if (queued.coalesce_key == coalesce_key) {
                    queued.request = std::move(request);
                    return;
                }
            }
        }
        lane.queue.push_back({std::move(request), coalesce_key});
    }
    // The notify happens after the lock is released, so the woken thread does not block on it.
    lane.ready.notify_one();
}

// Only queued order changes are counted, not one that is currently running.
size_t RequestWorker::pending_order_changes() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->orders.queue.size();
}

std::vector<Completion> RequestWorker::take_completions() {
    const std::lock_guard lock(shared_->mutex);
    // The completions are swapped out under the lock, leaving an empty list for the threads to
    // fill.
    return std::exchange(shared_->completions, {});
}

}  // namespace kestrel::tui
