#pragma once

#include <atomic>

#include "handle.hpp"
#include "kestrel/channel.hpp"
#include "kestrel/events.hpp"
#include "tws/subscription.hpp"

namespace kestrel::ibkr {

// How long the order stream waits for an update before it looks at the stop flag again.
inline constexpr std::chrono::milliseconds kOrderStreamIdle{100};

// Pairs each order's newest open-order report with its newest status and sends every change as
// a one-order Orders event under the handle's current account; what TWS refused, or never
// answered, goes through the handle's order watch to the trader. Returns when the stop flag is
// set or nobody receives the events any more.
void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, IbkrHandle& handle,
                          const Sender<BrokerEvent>& events, const std::atomic<bool>& shutdown);

}  // namespace kestrel::ibkr
