#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "messages.hpp"

namespace kestrel::dxtrade {

// The account a session's requests act on, shared by the handle and the push reader. An
// accepted switch takes effect at once; a refused one (an error status, a lost answer) stands
// only when the push channel names the new account as current, so orders never go to an
// account the platform did not switch to.
class SessionAccount {
  public:
    explicit SessionAccount(std::optional<std::string> id) : id_(std::move(id)) {}

    std::optional<std::string> id() const;

    // Called before the switch request goes out: the confirmation may overtake the answer.
    void begin_switch(const std::string& target);
    // The platform accepted the switch.
    void switched(const std::string& target);
    // After a refused switch: whether the push channel has named `target` current meanwhile.
    bool confirmed(const std::string& target) const;
    // Every pushed message passes here: an account-switched or account-list message naming the
    // pending target as current makes the switch stand.
    void observe(const DxTradeMessage& message);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> id_;
    std::optional<std::string> pending_;
};

}  // namespace kestrel::dxtrade
