#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "fault_switches.hpp"

namespace kestrel::sim::dxtrade {

// Misbehaviours the platform can be told to show, so clients can prove their failure paths.
enum class Fault {
    LoginRefused,
    Switch403,
    Precheck500,
    OrderRejected,
    UserSettingsPutFails,
    UserSettingsBothFail,
    NoStockRoute,
    AccountsLate,
    AccountsNever,
    DropSocket,
    Silence,
    LiveOnly,
    NoCsrfMeta,
    SlowOrders,
    SwitchErrorApplied,
    HostileTexts,
    PackedFrames,
    SlowAnswers,
    DropAfterOrder,
    ApiRedirect,
    Api401,
    WorkingOrdersOnly,
    ShortPush,
    SlowHistory,
};

std::optional<Fault> fault_from_name(std::string_view name);
std::string_view fault_name(Fault fault);
const std::vector<Fault>& all_faults();

using FaultSet = FaultSwitches<Fault>;

}  // namespace kestrel::sim::dxtrade
