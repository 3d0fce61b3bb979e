#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrel/broker.hpp"
#include "request_worker.hpp"

namespace kestrel::tui {

// Ends the sessions the program is done with off the main loop. A handle's disconnect closes its
// channel politely and joins the session's threads, and its request worker then joins the
// requests that were in flight: a second or two on a slow peer, which the screen must not stand
// still for. Sessions end one after the other in the order they were handed over; the closer's
// end (at quit) waits until every one has.
class SessionCloser {
  public:
    SessionCloser();
    SessionCloser(const SessionCloser&) = delete;
    SessionCloser& operator=(const SessionCloser&) = delete;

    // Disconnects `handle` (when there is one), then drops `worker`; returns at once.
    void close(std::shared_ptr<BrokerHandle> handle, std::optional<RequestWorker> worker);
    // Waits until every session handed over so far has ended.
    void finish();
  private:
    struct Ending {
        std::shared_ptr<BrokerHandle> handle;
        std::optional<RequestWorker> worker;
    };
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Ending> queue_;
    bool ending_ = false;  // one taken from the queue is being ended
    // Last: started once the rest is built, and joined (once the queue is empty) before it goes.
    std::jthread thread_;
};

}  // namespace kestrel::tui
