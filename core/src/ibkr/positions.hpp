#pragma once

// Finding the position a close is for, and the contract its closing order goes out on.

#include <expected>
#include <optional>
#include <string>

#include "tws/client.hpp"

namespace kestrel::ibkr {

// The position `code` names ("{account}-{conId}", as the positions list builds it), as TWS
// reports it now; a code that names none is looked up by symbol in `account_id`. Nothing when
// TWS holds no such position; the failure's text when TWS did not answer.
std::expected<std::optional<tws::PositionRow>, std::string> find_position(
    tws::Client& client, const std::string& code, const std::string& symbol,
    const std::string& account_id);

// The position's own contract by its conId, so a symbol listed on several exchanges or in
// several currencies cannot pick another one; stocks are routed by SMART.
tws::Contract closing_contract(const tws::Contract& held);

}  // namespace kestrel::ibkr
