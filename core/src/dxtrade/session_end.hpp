#pragma once

#include <atomic>

namespace kestrel::dxtrade {

// Set once the platform has shown that the session is over (an API call refused or sent to the
// login page, an expiry push); shared by the handle and the push reader, which then ends the
// channel so the program logs in again.
class SessionEnd {
  public:
    void mark() { ended_.store(true, std::memory_order_release); }
    bool ended() const { return ended_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> ended_{false};
};

}  // namespace kestrel::dxtrade
