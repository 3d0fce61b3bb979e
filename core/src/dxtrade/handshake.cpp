/*
 * Opens the push channel and fills a fresh AppState from its first frames, in two phases through
 * gather. The first phase lasts up to 12 s and lets each frame that carries a tracking id replace
 * it; it stops after the first frame holding an account list. The second phase lasts 3 s and only
 * fills a tracking id that is still empty. Every message read in either phase is applied to the
 * state in arrival order.
 */
#include "handshake.hpp"

#include <variant>

#include "frames.hpp"
#include "messages.hpp"
#include "url_text.hpp"

namespace kestrel::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kInitialReadTimeout = std::chrono::seconds(15);
constexpr auto kInitialPhase = std::chrono::seconds(12);
constexpr auto kSettlePhase = std::chrono::seconds(3);

enum class TrackingRule { Replace, KeepFirst };
enum class GatherEnd { AccountList, OutOfTime, ConnectionEnded };

// Reads until `deadline`, applying every message to the state; with `stop_on_accounts` it stops
// after the first frame that carried an account list.
GatherEnd gather(PushSession& session, Clock::time_point deadline, TrackingRule rule,
                 bool stop_on_accounts) {
    // Timed-out and ignored reads loop back, so the loop ends only at the deadline, on a non-text
    // read, or after the account list when asked to stop there.
    while (Clock::now() <= deadline) {
        PushRead read = session.connection->read(deadline);
        if (read.kind == PushReadKind::TimedOut || read.kind == PushReadKind::Ignored) continue;
        if (read.kind != PushReadKind::Text) return GatherEnd::ConnectionEnded;
        AtmosphereFrame frame = parse_atmosphere_frame(read.text);
        // Under KeepFirst a later frame cannot replace a tracking id already set. The heartbeat
        // interval is taken only from a frame whose tracking id was accepted, and a zero or
        // negative value is ignored.
        if (frame.tracking_id && (rule == TrackingRule::Replace || session.tracking_id.empty())) {
            session.tracking_id = *frame.tracking_id;
            if (frame.heartbeat_ms && *frame.heartbeat_ms > 0)
                session.heartbeat_interval = std::chrono::milliseconds(*frame.heartbeat_ms);
        }
        bool had_accounts = false;
        for (DxTradeMessage& message : frame.messages) {
            // The whole frame is applied before the loop may stop, so messages that arrived in the
            // same frame as the account list are not lost.
            had_accounts = had_accounts || std::holds_alternative<AccountsMessage>(message);
            apply_message(session.state, std::move(message));
        }
        if (had_accounts && stop_on_accounts) return GatherEnd::AccountList;
    }
    return GatherEnd::OutOfTime;
}

}  // namespace

std::string push_connect_url(const std::string& base_url) {
    return push_base(base_url) +
           "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
           "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
           "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
           "&sessionState=dx-new&guest-mode=false";
}

Result<PushSession> handshake(const std::string& base_url, const std::string& cookie) {
    PushTarget target{push_connect_url(base_url), host_of(base_url), cookie, base_url};
    auto connection = open_push_connection(target);
    if (!connection) return std::unexpected(connection.error());

    PushSession session{AppState{}, {}, std::move(*connection), std::nullopt};
    session.connection->set_read_timeout(kInitialReadTimeout);
    // Running out of time without an account list still settles; a lost connection does not.
    if (gather(session, Clock::now() + kInitialPhase, TrackingRule::Replace, true) !=
        GatherEnd::ConnectionEnded) {
        gather(session, Clock::now() + kSettlePhase, TrackingRule::KeepFirst, false);
    }
    return session;
}

}  // namespace kestrel::dxtrade
