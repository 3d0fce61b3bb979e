#include "faults.hpp"

#include <array>
#include <utility>

namespace kestrel::sim::dxtrade {
namespace {

constexpr std::array<std::pair<Fault, std::string_view>, 24> kNames{{
    {Fault::LoginRefused, "login-refused"},
    {Fault::Switch403, "switch-403"},
    {Fault::Precheck500, "precheck-500"},
    {Fault::OrderRejected, "order-rejected"},
    {Fault::UserSettingsPutFails, "usersettings-put-fails"},
    {Fault::UserSettingsBothFail, "usersettings-both-fail"},
    {Fault::NoStockRoute, "no-stock-route"},
    {Fault::AccountsLate, "accounts-late"},
    {Fault::AccountsNever, "accounts-never"},
    {Fault::DropSocket, "drop-socket"},
    {Fault::Silence, "silence"},
    {Fault::LiveOnly, "live-only"},
    {Fault::NoCsrfMeta, "no-csrf-meta"},
    {Fault::SlowOrders, "slow-orders"},
    {Fault::SwitchErrorApplied, "switch-error-applied"},
    {Fault::HostileTexts, "hostile-texts"},
    {Fault::PackedFrames, "packed-frames"},
    {Fault::SlowAnswers, "slow-answers"},
    {Fault::DropAfterOrder, "drop-after-order"},
    {Fault::ApiRedirect, "api-redirect"},
    {Fault::Api401, "api-401"},
    {Fault::WorkingOrdersOnly, "working-orders-only"},
    {Fault::ShortPush, "short-push"},
    {Fault::SlowHistory, "slow-history"},
}};

}  // namespace

std::optional<Fault> fault_from_name(std::string_view name) {
    for (const auto& [fault, text] : kNames) {
        if (text == name) return fault;
    }
    return std::nullopt;
}

std::string_view fault_name(Fault fault) {
    for (const auto& [candidate, text] : kNames) {
        if (candidate == fault) return text;
    }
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

}  // namespace kestrel::sim::dxtrade
