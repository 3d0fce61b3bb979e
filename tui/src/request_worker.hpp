#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/broker.hpp"
#include "kestrel/error.hpp"
#include "wakeup.hpp"

namespace kestrel::tui {

struct App;

// What a finished request does with its result; runs on the main thread.
using Completion = std::function<void(App&)>;
// One broker request: runs on the worker thread with the session's handle.
using Request = std::function<Completion(BrokerHandle&)>;

// Runs the broker requests that keys start, one at a time on its own thread, in the order they
// were asked for, so the main loop never waits on the network and a cancel never overtakes its
// order. One per session; dropping it drops what has not started yet.
class RequestWorker {
  public:
    // `wakeup` (may be null) is signalled whenever a completion is ready.
    static Result<RequestWorker> start(std::shared_ptr<BrokerHandle> handle,
                                       std::shared_ptr<Wakeup> wakeup);
    RequestWorker(RequestWorker&&) noexcept = default;
    RequestWorker& operator=(RequestWorker&&) noexcept;
    ~RequestWorker();

    // Queues `request` behind everything asked for before it. A request with a non-empty
    // `coalesce_key` takes the place of a queued, not yet started request with the same key,
    // so a burst of them costs one call with the latest arguments. An `order_change` (order,
    // cancel, close) is counted by `pending_order_changes` until it starts.
    void submit(Request request, const std::string& coalesce_key = {}, bool order_change = false);
    // How many order changes wait and have not started: what dropping the worker would drop
    // without a word unless the caller says so.
    size_t pending_order_changes() const;
    // The completions ready so far, in request order.
    std::vector<Completion> take_completions();

    struct Shared;

  private:
    explicit RequestWorker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void stop();
    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrel::tui
