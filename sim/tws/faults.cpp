#include "faults.hpp"

#include <array>
#include <utility>

namespace kestrel::sim::tws {
namespace {

constexpr std::array<std::pair<Fault, std::string_view>, 14> kNames{{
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

std::optional<Fault> fault_from_name(std::string_view name) {
    for (const auto& [fault, text] : kNames)
        if (text == name) return fault;
    return std::nullopt;
}

std::string_view fault_name(Fault fault) {
    for (const auto& [candidate, text] : kNames)
        if (candidate == fault) return text;
    return "unknown";
}

const std::vector<Fault>& all_faults() {
    static const std::vector<Fault> faults = [] {
        std::vector<Fault> list;
        for (const auto& entry : kNames) list.push_back(entry.first);
        return list;
    }();
    return faults;
}

std::vector<std::string> FaultSet::names() const {
    std::vector<std::string> list;
    for (Fault fault : active_) list.emplace_back(fault_name(fault));
    return list;
}

}  // namespace kestrel::sim::tws
