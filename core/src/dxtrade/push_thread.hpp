#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrel/channel.hpp"
#include "kestrel/events.hpp"
#include "push_connection.hpp"
#include "session_account.hpp"
#include "session_end.hpp"

namespace kestrel::dxtrade {

// The session's push reader thread and the connection it reads. Shared by the streamer, which
// starts it, and the handle, which stops it on disconnect; the last owner to let go stops it too.
class PushThread {
  public:
    PushThread() = default;
    PushThread(const PushThread&) = delete;
    PushThread& operator=(const PushThread&) = delete;
    ~PushThread() { stop(); }

    // Runs run_push_reader on its own thread; at most once.
    void start(std::unique_ptr<PushConnection> connection, Sender<BrokerEvent> events,
               std::chrono::milliseconds heartbeat_interval,
               std::shared_ptr<SessionAccount> account, std::shared_ptr<SessionEnd> session_end);

    // Wakes the reader out of its read, lets it close the connection and joins it. Safe from
    // any thread but the reader's own; idempotent.
    void stop();

  private:
    std::mutex mutex_;
    std::unique_ptr<PushConnection> connection_;
    // Last, so that it is joined before the connection it reads is destroyed.
    std::jthread thread_;
};

}  // namespace kestrel::dxtrade
