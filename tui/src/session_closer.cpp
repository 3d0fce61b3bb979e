#include "session_closer.hpp"

#include <pthread.h>

#include <utility>

namespace kestrel::tui {

SessionCloser::SessionCloser() : thread_([this](std::stop_token stop) { run(stop); }) {}

void SessionCloser::close(std::shared_ptr<BrokerHandle> handle,
                          std::optional<RequestWorker> worker) {
    if (!handle && !worker) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(handle), std::move(worker)});
    }
    changed_.notify_all();
}

void SessionCloser::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !ending_; });
}

void SessionCloser::run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "session-closer");
    std::unique_lock lock(mutex_);
    for (;;) {
        // A stop is honoured only once nothing is left to end.
        changed_.wait(lock, stop, [this] { return !queue_.empty(); });
        if (queue_.empty()) return;
        Ending ending = std::move(queue_.front());
        queue_.pop_front();
        ending_ = true;
        lock.unlock();
        // The handle first: its disconnect ends the requests in flight, so the worker's threads
        // can be joined at once.
        if (ending.handle) ending.handle->disconnect();
        ending.worker.reset();
        ending.handle.reset();
        lock.lock();
        ending_ = false;
        changed_.notify_all();
    }
}

}  // namespace kestrel::tui
