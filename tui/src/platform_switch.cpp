/*
 * Keeps the session on the account it trades when the platform reports a different current
 * account. `named_current` takes that account from a switch event or from the current entry of an
 * account list. `keep_traded_account` compares it with the handle's trading account; on a mismatch
 * it records `app.platform_account`, holds the order gate, and rewrites an account list's current
 * entry back to the traded account. `end_platform_switch` clears that record and releases the hold
 * once the two agree.
 */
#include "platform_switch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "debug_log.hpp"

namespace kestrel::tui {

namespace {

// The account an event names as the platform's current one, when it names one.
const std::string* named_current(const BrokerEvent& event) {
    if (const auto* switched = std::get_if<AccountSwitchedEvent>(&event))
        return &switched->account_id;
    if (const auto* accounts = std::get_if<AccountsEvent>(&event); accounts && accounts->current)
        return &accounts->current->id;
    return nullptr;
}

const Account* find_account(const std::vector<Account>& accounts, const std::string& id) {
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [&](const Account& account) { return account.id == id; });
    return found == accounts.end() ? nullptr : &*found;
}

std::string switched_text(const std::string& account_id) {
    return fmt::format("Platform switched the account to {} — press a to choose", account_id);
}

}  // namespace

bool may_trade(const Config& config, const Account& account) {
    // An account with no paper_money value counts as live.
    return config.account.allow_live || account.paper_money.value_or(false);
}

std::string live_account_blocked_text(const std::string& account_id) {
    return fmt::format("Blocked: {} is a live account (enable allow_live to trade live)",
                       account_id);
}

bool keep_traded_account(App& app, BrokerEvent& event) {
    const std::string* current = named_current(event);
    // Events naming no account, and sessions without a handle or without a trading account, pass
    // through unchanged.
    if (!current || !app.handle) return true;
    const auto trading = app.handle->trading_account();
    if (!trading) return true;
    if (*current == *trading) {
        end_platform_switch(app);
        return true;
    }
    auto* accounts = std::get_if<AccountsEvent>(&event);
    const Account* platform_account =
        find_account(accounts ? accounts->accounts : app.state.accounts, *current);
    // The status is set only when the platform names a new account, so repeated events do not
    // rewrite it; the gate hold is renewed every time.
    if (app.platform_account != *current) {
        app.status = switched_text(*current);
        // The live guard holds for an account the platform chose as for one the trader chose.
        if (!platform_account || !may_trade(app.config, *platform_account))
            app.status += " — " + live_account_blocked_text(*current);
        debug_log("platform made {} current; the session trades {}\n", *current, *trading);
    }
    app.platform_account = *current;
    app.order_gate->hold(
        fmt::format("the platform switched the account to {} — press a to choose", *current));
    // A bare switch event is withheld from the state, while an account list is kept with its
    // current entry rewritten.
    if (!accounts) return false;
    // The list itself is news (accounts come and go); the current one stays the traded one.
    const Account* traded = find_account(accounts->accounts, *trading);
    if (traded) {
        accounts->current = *traded;
    } else {
        // When the traded account is missing from the new list, the current entry falls back to
        // the state's existing `current_account`.
        accounts->current = app.state.current_account;
    }
    return true;
}

void end_platform_switch(App& app) {
    // Without a recorded switch there is no hold to release, so nothing changes.
    if (!app.platform_account) return;
    app.platform_account.reset();
    app.order_gate->hold(std::nullopt);
}

}  // namespace kestrel::tui
