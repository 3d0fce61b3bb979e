#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "kestrel/broker.hpp"
#include "push_connection.hpp"
#include "push_thread.hpp"
#include "session_account.hpp"
#include "session_end.hpp"

namespace kestrel::dxtrade {

// Owns the open push connection until `start` hands it to the reader thread.
class DxTradeStreamer final : public BrokerStreamer {
  public:
    DxTradeStreamer(std::unique_ptr<PushConnection> connection,
                    std::shared_ptr<SessionAccount> account,
                    std::optional<std::chrono::milliseconds> heartbeat_interval,
                    std::shared_ptr<SessionEnd> session_end, std::shared_ptr<PushThread> thread)
        : connection_(std::move(connection)),
          account_(std::move(account)),
          heartbeat_interval_(heartbeat_interval),
          session_end_(std::move(session_end)),
          thread_(std::move(thread)) {}

    // Starts the reader on the session's push thread, which the handle stops: every frame
    // becomes events, five quiet seconds become a Heartbeat; it ends (closing the connection)
    // when the connection ends, goes silent, nobody listens or the thread is stopped.
    Result<StreamStart> start() && override;

  private:
    std::unique_ptr<PushConnection> connection_;
    std::shared_ptr<SessionAccount> account_;
    std::optional<std::chrono::milliseconds> heartbeat_interval_;
    std::shared_ptr<SessionEnd> session_end_;
    std::shared_ptr<PushThread> thread_;
};

// The heartbeat interval assumed when the platform's first frame names none: a channel that
// says nothing for twice this long is taken for dead all the same.
inline constexpr std::chrono::milliseconds kDefaultHeartbeatInterval{30000};

// Push message types with which the platform says the session is over.
bool is_session_end_push(std::string_view type);

// The reader loop itself, run on the calling thread until it ends. With a heartbeat interval,
// twice that long without any frame counts as a dead channel. However the channel ends while
// someone listens, a ConnectionLostEvent with the reason is the last event. Every message is
// shown to `account` (when given) before it becomes events. Once `session_end` (when given) is
// marked, or an expiry or logout push arrives, the channel ends with SESSION_ENDED_TEXT. A stop
// request (seen after each read) ends it without a word: the disconnect was ours.
void run_push_reader(PushConnection& connection, const Sender<BrokerEvent>& events,
                     std::optional<std::chrono::milliseconds> heartbeat_interval = std::nullopt,
                     SessionAccount* account = nullptr, SessionEnd* session_end = nullptr,
                     std::stop_token stop = {});

}  // namespace kestrel::dxtrade
