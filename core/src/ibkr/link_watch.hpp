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

// Reads the connection's notices until the connection ends. TWS losing IB (1100) becomes a
// ConnectionLostEvent with TWS's text; its return becomes a ConnectionRestoredEvent, after the
// market-data lines and the P&L are asked for again when TWS dropped them (1101). The socket
// closing (or the client ending it when TWS stopped answering) becomes a ConnectionLostEvent
// with the reason and ends the session, so that every thread lets go of
// the event channel and the program connects afresh; a disconnect of our own says nothing.
void watch_link(tws::Subscription<tws::Notice>& notices, IbkrHandle& handle,
                const Sender<BrokerEvent>& events);

}  // namespace kestrel::ibkr
