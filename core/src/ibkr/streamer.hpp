#pragma once

#include <memory>

#include "handle.hpp"
#include "kestrel/broker.hpp"
#include "summary_feed.hpp"
#include "tws/subscription.hpp"

namespace kestrel::ibkr {

// Owns the session's subscriptions until `start` hands them to the background threads.
class IbkrStreamer final : public BrokerStreamer {
  public:
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                 tws::Subscription<tws::PnlUpdate> pnl, tws::Subscription<tws::Notice> notices,
                 SummaryFeed summary, std::shared_ptr<IbkrHandle> handle)
        : order_updates_(std::move(order_updates)),
          pnl_(std::move(pnl)),
          notices_(std::move(notices)),
          summary_(std::move(summary)),
          handle_(std::move(handle)) {}

    // Starts the position-polling thread, which starts the order-stream, P&L and link-watch
    // threads.
    Result<StreamStart> start() && override;

  private:
    tws::Subscription<tws::OrderUpdate> order_updates_;
    tws::Subscription<tws::PnlUpdate> pnl_;
    tws::Subscription<tws::Notice> notices_;
    SummaryFeed summary_;
    std::shared_ptr<IbkrHandle> handle_;
};

// Ten one-second sleeps between positions polls, so the stop flag is seen within a second.
inline constexpr int kPollSleeps = 10;
inline constexpr std::chrono::seconds kPollSleep{1};

// The thread bodies, run on the calling thread until they end.
void poll_positions(const IbkrHandle& handle, const Sender<BrokerEvent>& events);
// Each P&L update goes out with the account summary's latest figures.
void stream_pnl(IbkrHandle& handle, const Sender<BrokerEvent>& events, SummaryFeed& summary);

}  // namespace kestrel::ibkr
