#pragma once

#include <functional>
#include <string>

#include "app.hpp"

namespace kestrel::tui {

// One order-changing request (order, cancel, close) as the worker sends it.
using OrderChange = std::function<Result<std::string>(BrokerHandle&)>;
// What its answer does on the main thread: a confirmation, or an error the platform gave.
using OrderDone = std::function<void(App&, const Result<std::string>&)>;

// Sends `change` through the order gate: the key press is stamped now with the account on
// screen, and the worker sends nothing when, by the time the request would start, the session is
// not live, the key is over a second old or the handle trades another account; the refusal is
// said on the status line (and in the order form when it is open). An answer that was lost or
// late is said as an unknown outcome, never passed to `done`, and the orders are asked for again.
void submit_order_change(App& app, OrderChange change, OrderDone done);

}  // namespace kestrel::tui
