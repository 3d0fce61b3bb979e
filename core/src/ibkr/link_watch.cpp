#include "link_watch.hpp"

#include "kestrel/debug.hpp"
#include "tws_codes.hpp"

namespace kestrel::ibkr {

void watch_link(tws::Subscription<tws::Notice>& notices, IbkrHandle& handle,
                const Sender<BrokerEvent>& events) {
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
                if (tws_code(notice->code) == TwsCode::PacingLimit) {
                    if (auto first = handle.order_watch().on_pacing_limit())
                        told = events.send(std::move(*first));
                }
                break;
        }
        if (!told) return;
    }
    if (handle.shutdown()->load()) return;
    warn_line("[ibkr] {}", kSocketClosedReason);
    (void)events.send(ConnectionLostEvent{kSocketClosedReason});
    // The threads end at the stop flag or their closed subscriptions; the quote lines let go of
    // the channel, which then closes.
    handle.disconnect();
}

}  // namespace kestrel::ibkr
