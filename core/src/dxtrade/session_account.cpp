/*
 * Tracks the account a session acts on, plus a pending switch target that pushed messages can
 * confirm; every member takes the one mutex, so the handle and the push reader may call them from
 * different threads.
 */
#include "session_account.hpp"

namespace kestrel::dxtrade {

namespace {

// The account a message names as current, when it names one.
const std::string* named_current(const DxTradeMessage& message) {
    if (const auto* switched = std::get_if<AccountSwitchedMessage>(&message))
        return &switched->account_id;
    // An account list counts only when it names a current account.
    if (const auto* accounts = std::get_if<AccountsMessage>(&message);
        accounts && accounts->current)
        return &accounts->current->id;
    return nullptr;
}

}  // namespace

std::optional<std::string> SessionAccount::id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

void SessionAccount::begin_switch(const std::string& target) {
    std::lock_guard lock(mutex_);
    pending_ = target;
}

void SessionAccount::switched(const std::string& target) {
    std::lock_guard lock(mutex_);
    id_ = target;
    pending_.reset();
}

bool SessionAccount::confirmed(const std::string& target) const {
    std::lock_guard lock(mutex_);
    return !pending_ && id_ == target;
}

void SessionAccount::observe(const DxTradeMessage& message) {
    const std::string* current = named_current(message);
    if (!current) return;
    std::lock_guard lock(mutex_);
    // A message naming another account, or arriving with no switch pending, leaves the id
    // unchanged.
    if (pending_ && *pending_ == *current) {
        id_ = *current;
        pending_.reset();
    }
}

}  // namespace kestrel::dxtrade
