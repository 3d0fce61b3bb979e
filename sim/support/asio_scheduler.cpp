/*
 * Implements Scheduler on a Boost.Asio io_context with one heap-allocated steady_timer per call.
 * It also reports the exception that ended a detached coroutine on standard error.
 */
#include "asio_scheduler.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <memory>

namespace kestrel::sim {

void AsioScheduler::after(std::chrono::milliseconds delay, std::function<void()> callback) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
    // The handler holds the shared_ptr, keeping the timer alive until it fires; a destroyed timer
    // would abort the wait.
    timer->async_wait([timer, callback = std::move(callback)](boost::system::error_code ec) {
        // A cancelled or aborted wait skips the callback.
        if (ec) return;
        // A failing timed event (a fill, a push) must not stop the whole simulator.
        try {
            callback();
        } catch (const std::exception& e) {
            fmt::print(stderr, "scheduled event failed: {}\n", e.what());
        }
    });
}

void report_failure(std::exception_ptr failure) {
    // A null pointer means the coroutine finished normally.
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        fmt::print(stderr, "connection ended by an internal error: {}\n", e.what());
    }
}

}  // namespace kestrel::sim
