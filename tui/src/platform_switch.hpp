#pragma once

#include <string>

#include "app.hpp"

namespace kestrel::tui {

// Paper accounts may always be traded; live ones only when the configuration allows it.
bool may_trade(const Config& config, const Account& account);
std::string live_account_blocked_text(const std::string& account_id);

// The platform may make another account current under the session, by an account list or a
// switch it pushes on its own. Orders keep going to the account the session trades, so the
// screen stays on that account and trading waits until the trader chooses with `a`. Called
// with every broker event before the state takes it; false when the state must not take it.
bool keep_traded_account(App& app, BrokerEvent& event);

// Trading goes on: the platform and the session agree again, or the session was replaced.
void end_platform_switch(App& app);

}  // namespace kestrel::tui
