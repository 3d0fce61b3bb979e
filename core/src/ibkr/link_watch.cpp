#include "link_watch.hpp"

#include "kestrel/debug.hpp"
#include "tws_codes.hpp"

namespace kestrel::ibkr {

void watch_link(tws::Subscription<tws::Notice>& notices, IbkrHandle& handle,
                const Sender<BrokerEvent>& events) {
    int broken_feed = 0;  // the FeedBroken code whose outage is on, 0 when none
    for (;;) {
        auto read = notices.next();
        if (std::holds_alternative<tws::Closed>(read)) break;
        auto* notice = std::get_if<tws::Notice>(&read);
        if (!notice) continue;
        bool told = true;
        switch (notice->code) {
            case kConnectivityLost:
                warn_line("[ibkr] TWS lost its link to IB: {}", notice->text);
                told = events.send(ConnectionLostEvent{notice->text});
                break;
            case kRestoredDataLost:
                warn_line("[ibkr] TWS link to IB restored, data lost: subscribing again");
                handle.renew_subscriptions();
                told = events.send(ConnectionRestoredEvent{});
                break;
            case kRestoredDataKept:
                warn_line("[ibkr] TWS link to IB restored, data kept");
                told = events.send(ConnectionRestoredEvent{});
                break;
            default:
                switch (tws_code(notice->code)) {
                    case TwsCode::PacingLimit:
                        if (auto first = handle.order_watch().on_pacing_limit())
                            told = events.send(std::move(*first));
                        break;
                    case TwsCode::FeedBroken:
                        broken_feed = notice->code;
                        warn_line("[ibkr] TWS notice {}: {}", notice->code,
                                  escape_controls(notice->text));
                        told = events.send(QuotesStaleEvent{true}) &&
                               events.send(BrokerNoticeEvent{escape_controls(notice->text)});
                        break;
                    case TwsCode::FeedBack:
                        if (broken_feed != 0 && feed_back_code(broken_feed) == notice->code) {
                            broken_feed = 0;
                            told = events.send(QuotesStaleEvent{false});
                        }
                        break;
                    default:
                        break;  // logged by the client at debug level
                }
                break;
        }
        if (!told) return;
    }
    if (handle.shutdown()->load()) return;
    std::string reason = kSocketClosedReason;
    if (auto client = handle.client()) reason = (*client)->end_reason().value_or(reason);
    warn_line("[ibkr] {}", reason);
    (void)events.send(ConnectionLostEvent{reason});
    // The threads end at the stop flag or their closed subscriptions; the quote lines let go of
    // the channel, which then closes.
    handle.disconnect();
}

}  // namespace kestrel::ibkr
