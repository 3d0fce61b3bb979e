/*
 * Keeps one table pairing each of the fourteen Fault values with its command-line name, and
 * answers both lookups and the full list from it, so names and list cannot drift apart.
 */
#include "faults.hpp"

namespace kestrel::sim::tws {
namespace {

constexpr FaultNames<Fault, 14> kNames{{
    {Fault::RefuseConnections, "refuse-connections"},
    {Fault::CloseHandshake, "close-handshake"},
    {Fault::NoAccounts, "no-accounts"},
    {Fault::Silence, "silence"},
    {Fault::DropSocket, "drop-socket"},
    {Fault::RejectOrders, "reject-orders"},
    {Fault::DelayedOnly, "delayed-only"},
    {Fault::NoData, "no-data"},
    {Fault::OrderError103, "order-error-103"},
    {Fault::OrderError110, "order-error-110"},
    {Fault::OrderError201, "order-error-201"},
    {Fault::SilentCancels, "silent-cancels"},
    {Fault::UnsetPnl, "unset-pnl"},
    {Fault::SilentSnapshots, "silent-snapshots"},
}};

}  // namespace

std::optional<Fault> fault_from_name(std::string_view name) { return fault_named(kNames, name); }

std::string_view fault_name(Fault fault) { return name_of_fault(kNames, fault); }

const std::vector<Fault>& all_faults() {
    // Built from the table on first use and kept for the rest of the run, in table order.
    static const std::vector<Fault> faults = faults_in(kNames);
    return faults;
}

}  // namespace kestrel::sim::tws
