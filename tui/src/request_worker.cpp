#include "request_worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app.hpp"

namespace kestrel::tui {

struct RequestWorker::Shared {
    struct Queued {
        Request request;
        std::string coalesce_key;
        bool order_change = false;
    };

    std::shared_ptr<BrokerHandle> handle;
    std::shared_ptr<Wakeup> wakeup;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Queued> queue;
    std::vector<Completion> completions;
    bool stopped = false;
};

namespace {

Completion run_one(const Request& request, BrokerHandle& handle) {
    try {
        return request(handle);
    } catch (const std::exception& e) {
        // A connector that throws must not take the worker, and every later request, with it.
        return [text = std::string(e.what())](App& app) {
            app.status = fmt::format("Request failed: {}", text);
        };
    }
}

void work(const std::shared_ptr<RequestWorker::Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->ready.wait(lock, [&] { return shared->stopped || !shared->queue.empty(); });
        if (shared->stopped) return;
        Request request = std::move(shared->queue.front().request);
        shared->queue.pop_front();
        lock.unlock();
        Completion done = run_one(request, *shared->handle);
        lock.lock();
        if (shared->stopped) return;
        if (done) shared->completions.push_back(std::move(done));
        if (shared->wakeup) shared->wakeup->signal();
    }
}

}  // namespace

Result<RequestWorker> RequestWorker::start(std::shared_ptr<BrokerHandle> handle,
                                           std::shared_ptr<Wakeup> wakeup) {
    auto shared = std::make_shared<Shared>();
    shared->handle = std::move(handle);
    shared->wakeup = std::move(wakeup);
    try {
        std::thread([shared] { work(shared); }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error::io(fmt::format("Failed to start the request worker: {}", e.what())));
    }
    return RequestWorker(std::move(shared));
}

RequestWorker& RequestWorker::operator=(RequestWorker&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

RequestWorker::~RequestWorker() { stop(); }

void RequestWorker::stop() {
    if (!shared_) return;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
        shared_->queue.clear();
        shared_->completions.clear();
    }
    shared_->ready.notify_all();
    shared_.reset();
}

void RequestWorker::submit(Request request, const std::string& coalesce_key, bool order_change) {
    {
        const std::lock_guard lock(shared_->mutex);
        if (!coalesce_key.empty()) {
            for (auto& queued : shared_->queue) {
                if (queued.coalesce_key == coalesce_key) {
                    queued.request = std::move(request);
                    return;
                }
            }
        }
        shared_->queue.push_back({std::move(request), coalesce_key, order_change});
    }
    shared_->ready.notify_one();
}

size_t RequestWorker::pending_order_changes() const {
    const std::lock_guard lock(shared_->mutex);
    return static_cast<size_t>(
        std::count_if(shared_->queue.begin(), shared_->queue.end(),
                      [](const auto& queued) { return queued.order_change; }));
}

std::vector<Completion> RequestWorker::take_completions() {
    const std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->completions, {});
}

}  // namespace kestrel::tui
