/*
 * Runs the push channel. run_push_reader loops on reads, decoding text frames into broker events,
 * turning quiet read time-outs into heartbeats, and ending with a ConnectionLostEvent when the
 * channel closes, fails, stays silent past the limit or the session ends. DxTradeStreamer::start
 * sets the read time-out, creates the event channel and hands connection, sender, account and
 * session end to the PushThread.
 */
#include "streamer.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <vector>

#include "frames.hpp"
#include "messages.hpp"

namespace kestrel::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStreamReadTimeout = std::chrono::seconds(5);

// What one frame decodes into, kept from frame to frame so that its storage is reused: a busy
// quote stream would otherwise allocate both lists for every message.
struct FrameBuffers {
    AtmosphereFrame frame;
    std::vector<BrokerEvent> events;
};

// False when the receiver is gone.
bool send_frame(const std::string& text, const Sender<BrokerEvent>& events, SessionAccount* account,
                SessionEnd& session_end, FrameBuffers& buffers) {
    // The tracking id of later frames is ignored: the session keeps the one from connect.
    parse_atmosphere_frame(text, buffers.frame);
    // Messages are handled in order; a session-end push stops the frame there, so later messages
    // in that frame are neither observed nor sent.
    for (DxTradeMessage& message : buffers.frame.messages) {
        if (auto* unhandled = std::get_if<UnhandledMessage>(&message);
            unhandled && is_session_end_push(unhandled->type)) {
            // Returning true keeps the loop going; its next pass sees the mark and ends the
            // channel with the session-ended text.
            session_end.mark();
            return true;
        }
        if (account) account->observe(message);
        buffers.events.clear();
        into_broker_events(std::move(message), buffers.events);
        for (BrokerEvent& event : buffers.events) {
            if (!events.send(std::move(event))) return false;
        }
    }
    return true;
}

std::string seconds_text(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // Example: 60000 ms gives "60s", 2500 ms gives "2.5s".
    return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{:.1f}s", ms / 1000.0);
}

}  // namespace

bool is_session_end_push(std::string_view type) {
    return type == "SESSION_EXPIRED" || type == "LOGOUT";
}

void run_push_reader(PushConnection& connection, const Sender<BrokerEvent>& events,
                     std::optional<std::chrono::milliseconds> heartbeat_interval,
                     SessionAccount* account, SessionEnd* session_end, std::stop_token stop) {
    std::optional<Clock::duration> silence_limit;
    if (heartbeat_interval) silence_limit = 2 * *heartbeat_interval;
    auto last_frame = Clock::now();
    std::string lost;
    FrameBuffers buffers;
    // Without a shared session end, this local one still lets an expiry or logout push end the
    // loop.
    SessionEnd own_end;
    SessionEnd& ended = session_end ? *session_end : own_end;
    for (;;) {
        if (ended.ended()) {
            lost = kSessionEndedText;
            break;
        }
        std::optional<Clock::time_point> deadline;
        // Example: a 30 s interval and a last frame at time T give a deadline of T + 60 s, which
        // the read never waits past.
        if (silence_limit) deadline = last_frame + *silence_limit;
        PushRead read = connection.read(deadline);
        // Checked before the result is used: a stopped reader leaves `lost` empty and so sends no
        // ConnectionLostEvent.
        if (stop.stop_requested()) break;
        bool keep_going = false;
        switch (read.kind) {
            case PushReadKind::TimedOut:
                // A time-out short of the deadline is just a quiet read and becomes a heartbeat;
                // at or past it the channel counts as dead.
                if (deadline && Clock::now() >= *deadline) {
                    lost = fmt::format("no data for {}", seconds_text(*silence_limit));
                } else {
                    keep_going = events.send(HeartbeatEvent{});
                }
                break;
            case PushReadKind::Text:
                last_frame = Clock::now();
                keep_going = send_frame(read.text, events, account, ended, buffers);
                break;
            case PushReadKind::Ignored:
                // Binary messages also count as signs of life for the silence limit.
                last_frame = Clock::now();
                keep_going = true;
                break;
            case PushReadKind::Closed:
                lost = "closed by the platform";
                break;
            case PushReadKind::Failed:
                lost = read.text.empty() ? "read failed" : read.text;
                break;
        }
        if (!keep_going) break;
    }
    // The send result is ignored: with no receiver there is nobody left to tell.
    if (!lost.empty()) (void)events.send(ConnectionLostEvent{std::move(lost)});
    connection.close();
}

Result<StreamStart> DxTradeStreamer::start() && {
    connection_->set_read_timeout(kStreamReadTimeout);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    // Starting the jthread can throw std::system_error, which is returned as an I/O error instead
    // of escaping.
    try {
        thread_->start(std::move(connection_), std::move(sender),
                       heartbeat_interval_.value_or(kDefaultHeartbeatInterval), std::move(account_),
                       std::move(session_end_));
    } catch (const std::system_error& e) {
        return std::unexpected(Error::io(e.what()));
    }
    return StreamStart{std::move(receiver)};
}

}  // namespace kestrel::dxtrade
