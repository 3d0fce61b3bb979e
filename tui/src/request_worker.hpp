#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/broker.hpp"
#include "kestrel/error.hpp"
#include "wakeup.hpp"

namespace kestrel::tui {

struct App;

// What a finished request does with its result; runs on the main thread.
using Completion = std::function<void(App&)>;
// One broker request: runs on a worker thread with the session's handle.
using Request = std::function<Completion(BrokerHandle&)>;

// Runs the broker requests that keys start on its own threads, so the main loop never waits on
// the network. Order changes (order, cancel, close) have a lane of their own: they never wait
// behind a refresh, a search or a quote line, and among themselves they go one at a time in key
// order, so a cancel never overtakes its order. Every other request goes one at a time, in key
// order, on the second lane. One per session; dropping it drops what has not started yet and
// waits for the requests in flight, so the session's handle is disconnected first, which ends them.
class RequestWorker {
  public:
    // `wakeup` (may be null) is signalled whenever a completion is ready.
    static Result<RequestWorker> start(std::shared_ptr<BrokerHandle> handle,
                                       std::shared_ptr<Wakeup> wakeup);
    RequestWorker(RequestWorker&&) noexcept;
    RequestWorker& operator=(RequestWorker&&) noexcept;
    ~RequestWorker();

    // Queues `request` behind everything asked for before it in its lane. A request with a
    // non-empty `coalesce_key` takes the place of a queued, not yet started request with the same
    // key, so a burst of them costs one call with the latest arguments. An `order_change` goes to
    // the order lane and is counted by `pending_order_changes` until it starts.
    void submit(Request request, const std::string& coalesce_key = {}, bool order_change = false);
    // How many order changes wait and have not started: what dropping the worker would drop
    // without a word unless the caller says so.
    size_t pending_order_changes() const;
    // The completions ready so far; each lane's in its request order.
    std::vector<Completion> take_completions();

    struct Shared;

  private:
    RequestWorker(std::unique_ptr<Shared> shared, std::jthread requests, std::jthread orders);
    void stop();

    // Declared before the threads: it outlives them.
    std::unique_ptr<Shared> shared_;
    std::jthread requests_;
    std::jthread orders_;
};

}  // namespace kestrel::tui
