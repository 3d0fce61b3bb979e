#pragma once

#include <memory>

namespace kestrel::tui {

// Wakes the main loop from another thread: an event counter the loop's input wait also watches.
// Any number of signals before the loop looks count as one wake-up.
class Wakeup {
  public:
    // Absent only when the system has no descriptor left; the loop then wakes on its refresh
    // interval as before.
    static std::shared_ptr<Wakeup> create();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Safe from any thread; never blocks.
    void signal() const;
    // Forgets the signals so far; the main loop calls it before it looks at what arrived.
    void clear() const;
    int fd() const { return fd_; }

  private:
    explicit Wakeup(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kestrel::tui
