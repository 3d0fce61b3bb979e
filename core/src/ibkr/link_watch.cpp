/*
 * Turns the connection's notices into broker events on the session thread. drain takes every
 * queued notice without waiting and hands each to take. When the stream closes, drain reports the
 * loss and disconnects the handle, unless our own shutdown closed it.
 */
#include "link_watch.hpp"

#include "kestrel/debug.hpp"
#include "tws_codes.hpp"

namespace kestrel::ibkr {

LinkState LinkWatch::drain(IbkrHandle& handle, const Sender<BrokerEvent>& events) {
    for (;;) {
        // try_next never blocks: Empty means every queued notice has been handled and the link is
        // still up.
        auto read = notices_.try_next();
        if (std::holds_alternative<tws::Empty>(read)) return LinkState::up;
        if (std::holds_alternative<tws::Closed>(read)) break;
        auto* notice = std::get_if<tws::Notice>(&read);
        if (notice && !take(*notice, handle, events)) return LinkState::receiver_gone;
    }
    // A closed stream after our own shutdown ends quietly, with no ConnectionLostEvent.
    if (handle.shutdown()->load()) return LinkState::ended;
    std::string reason = kSocketClosedReason;
    // The client's own reason is used when it gave one. Once disconnect has taken the client, the
    // default text stays.
    if (auto client = handle.client()) reason = (*client)->end_reason().value_or(reason);
    warn_line("[ibkr] {}", reason);
    (void)events.send(ConnectionLostEvent{reason});
    // The quote lines let go of the channel, which closes once the session thread ends.
    handle.disconnect();
    return LinkState::ended;
}

bool LinkWatch::take(const tws::Notice& notice, IbkrHandle& handle,
                     const Sender<BrokerEvent>& events) {
    switch (notice.code) {
        case kConnectivityLost:
            warn_line("[ibkr] TWS lost its link to IB: {}", notice.text);
            return events.send(ConnectionLostEvent{notice.text});
        case kRestoredDataLost:
            warn_line("[ibkr] TWS link to IB restored, data lost: subscribing again");
            // Subscriptions are renewed before ConnectionRestoredEvent goes out.
            handle.renew_subscriptions();
            return events.send(ConnectionRestoredEvent{});
        case kRestoredDataKept:
            warn_line("[ibkr] TWS link to IB restored, data kept");
            return events.send(ConnectionRestoredEvent{});
        default:
            break;
    }
    // A false result from any send below means no receiver is left, which drain turns into
    // receiver_gone.
    switch (tws_code(notice.code)) {
        case TwsCode::PacingLimit:
            if (auto first = handle.order_watch().on_pacing_limit())
                return events.send(std::move(*first));
            return true;
        case TwsCode::FeedBroken:
            broken_feed_ = notice.code;
            warn_line("[ibkr] TWS notice {}: {}", notice.code, escape_controls(notice.text));
            return events.send(QuotesStaleEvent{true}) &&
                   events.send(BrokerNoticeEvent{escape_controls(notice.text)});
        case TwsCode::FeedBack:
            // Only the recovery code paired with the outage last reported clears the stale state.
            // A recovery for another outage, or one arriving with no outage on, changes nothing.
            if (broken_feed_ != 0 && feed_back_code(broken_feed_) == notice.code) {
                broken_feed_ = 0;
                return events.send(QuotesStaleEvent{false});
            }
            return true;
        default:
            return true;  // logged by the client at debug level
    }
}

}  // namespace kestrel::ibkr
