/*
 * Maps each Fault value to the hyphenated name used to switch it on. One table serves both lookup
 * directions and the list of all faults.
 */
#include "faults.hpp"

namespace kestrel::sim::dxtrade {
namespace {

// Each of the 24 Fault values has one row here. fault_from_name, fault_name and all_faults all
// read this table, so a Fault without a row cannot be named.
constexpr FaultNames<Fault, 24> kNames{{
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

std::optional<Fault> fault_from_name(std::string_view name) { return fault_named(kNames, name); }

std::string_view fault_name(Fault fault) { return name_of_fault(kNames, fault); }

const std::vector<Fault>& all_faults() {
    // Built once on the first call and kept; every caller gets a reference to the same vector.
    static const std::vector<Fault> faults = faults_in(kNames);
    return faults;
}

}  // namespace kestrel::sim::dxtrade
