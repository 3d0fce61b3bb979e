/*
 * Owns the session's push reader thread: start hands the connection to a jthread running
 * run_push_reader, and stop requests a stop, wakes the blocked read and joins, both under one
 * mutex so they never overlap.
 */
#include "push_thread.hpp"

#include "streamer.hpp"

namespace kestrel::dxtrade {

void PushThread::start(std::unique_ptr<PushConnection> connection, Sender<BrokerEvent> events,
                       std::chrono::milliseconds heartbeat_interval,
                       std::shared_ptr<SessionAccount> account,
                       std::shared_ptr<SessionEnd> session_end) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    connection_ = std::move(connection);
    // The lambda gets only a raw pointer; connection_ keeps ownership and outlives the thread,
    // because stop joins before anything destroys it.
    thread_ = std::jthread([connection = connection_.get(), events = std::move(events),
                            heartbeat_interval, account = std::move(account),
                            session_end = std::move(session_end)](std::stop_token stop) {
        run_push_reader(*connection, events, heartbeat_interval, account.get(), session_end.get(),
                        stop);
    });
}

void PushThread::stop() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    thread_.request_stop();
    connection_->interrupt();
    thread_.join();
}

}  // namespace kestrel::dxtrade
