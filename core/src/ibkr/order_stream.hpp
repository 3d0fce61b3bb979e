#pragma once

#include <optional>
#include <unordered_map>

#include "handle.hpp"
#include "kestrel/channel.hpp"
#include "kestrel/events.hpp"
#include "tws/subscription.hpp"

namespace kestrel::ibkr {

// Pairs each order's newest open-order report with its newest status.
class OrderPairing {
  public:
    // The order to send for this update, if it makes one.
    std::optional<SharedOrder> take(const tws::OrderUpdate& update);

  private:
    std::unordered_map<int, tws::OrderStatus> latest_status_;
    std::unordered_map<int, tws::OpenOrder> latest_open_;
};

// Sends every change of an order as a one-order Orders event under the handle's current
// account; what TWS refused, or never answered, goes through the handle's order watch to the
// trader. Read by the session thread.
class OrderStream {
  public:
    explicit OrderStream(tws::Subscription<tws::OrderUpdate> updates)
        : updates_(std::move(updates)) {}

    // Tells what became overdue, then takes the updates received, never waiting for more;
    // false when nobody receives the events any more.
    bool drain(IbkrHandle& handle, const Sender<BrokerEvent>& events);

  private:
    tws::Subscription<tws::OrderUpdate> updates_;
    OrderPairing pairing_;
};

}  // namespace kestrel::ibkr
