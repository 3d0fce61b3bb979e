#pragma once

#include "handle.hpp"
#include "kestrel/channel.hpp"
#include "kestrel/events.hpp"
#include "tws/subscription.hpp"

namespace kestrel::ibkr {

// TWS's notices about its own link to IB (id -1).
inline constexpr int kConnectivityLost = 1100;
inline constexpr int kRestoredDataLost = 1101;
inline constexpr int kRestoredDataKept = 1102;

// The reason given when the API socket itself ends (TWS restarts every night).
inline constexpr const char* kSocketClosedReason = "TWS closed the connection";

enum class LinkState { up, receiver_gone, ended };

// Reads the connection's notices on the session thread. TWS losing IB (1100) becomes a
// ConnectionLostEvent with TWS's text; its return becomes a ConnectionRestoredEvent, after the
// market-data lines and the P&L are asked for again when TWS dropped them (1101). The socket
// closing (or the client ending it when TWS stopped answering) becomes a ConnectionLostEvent
// with the reason and ends the session (`ended`), so that the session lets go of the event
// channel and the program connects afresh; a disconnect of our own says nothing.
class LinkWatch {
  public:
    explicit LinkWatch(tws::Subscription<tws::Notice> notices) : notices_(std::move(notices)) {}

    // Takes the notices received, never waiting for more.
    LinkState drain(IbkrHandle& handle, const Sender<BrokerEvent>& events);

  private:
    // False when nobody receives the events any more.
    bool take(const tws::Notice& notice, IbkrHandle& handle, const Sender<BrokerEvent>& events);

    tws::Subscription<tws::Notice> notices_;
    int broken_feed_ = 0;  // the FeedBroken code whose outage is on, 0 when none
};

}  // namespace kestrel::ibkr
