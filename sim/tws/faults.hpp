#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "fault_switches.hpp"

namespace kestrel::sim::tws {

// Misbehaviours the simulated TWS can be told to show, so clients can prove their failure paths.
enum class Fault {
    RefuseConnections,  // the port stops listening: connects are refused
    CloseHandshake,     // the socket closes right after the client's handshake arrives
    NoAccounts,         // managed accounts is an empty text
    Silence,            // after the version answer nothing more is sent
    DropSocket,         // each connection is cut right after its start-up messages
    RejectOrders,       // every order: error 201 and status Inactive
    DelayedOnly,        // live market data refused (354); delayed data (type 3 or 4) flows
    NoData,             // every market-data request: error 354
    OrderError103,      // every new order: only error 103 (duplicate order id)
    OrderError110,      // every new order: only error 110 (price off the tick)
    OrderError201,      // every new order: only error 201 with a reason
    SilentCancels,      // cancels are read and recorded, never answered
    UnsetPnl,           // P&L messages carry the unset number as the daily P&L
    SilentSnapshots,    // position and open-order requests are read and recorded, never answered
};

std::optional<Fault> fault_from_name(std::string_view name);
std::string_view fault_name(Fault fault);
const std::vector<Fault>& all_faults();

using FaultSet = FaultSwitches<Fault>;

}  // namespace kestrel::sim::tws
