#pragma once

#include <chrono>
#include <functional>

namespace kestrel::sim {

// Runs a callback later on the simulator's one network thread: timed fills, pushes and answers
// without a thread of their own.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
};

}  // namespace kestrel::sim
