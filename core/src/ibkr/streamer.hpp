#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "handle.hpp"
#include "kestrel/broker.hpp"
#include "summary_feed.hpp"
#include "tws/subscription.hpp"

namespace kestrel::ibkr {

// Owns the session's subscriptions until `start` hands them to the session thread.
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

    // Starts the session thread, which the handle owns and stops and joins at disconnect.
    Result<StreamStart> start() && override;

  private:
    tws::Subscription<tws::OrderUpdate> order_updates_;
    tws::Subscription<tws::PnlUpdate> pnl_;
    tws::Subscription<tws::Notice> notices_;
    SummaryFeed summary_;
    std::shared_ptr<IbkrHandle> handle_;
};

// The longest the session thread sleeps when nothing arrives: the order watch's time-outs and
// the positions poll are looked at this often.
inline constexpr std::chrono::milliseconds kSessionTick{100};
inline constexpr std::chrono::seconds kPositionsPollInterval{10};

// The positions, asked for again every kPositionsPollInterval and taken as they come, so that
// a slow answer holds up nothing else on the session thread.
class PositionsPoll {
  public:
    // Asks when the interval is over and takes the rows received; false when nobody receives
    // the events any more.
    bool poll(const IbkrHandle& handle, const Sender<BrokerEvent>& events);

  private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_ = Clock::now() + kPositionsPollInterval;
    Clock::time_point asked_at_;
    std::optional<tws::Subscription<tws::PositionRow>> rows_;  // while an answer is owed
    std::string account_id_;
    std::vector<Position> collected_;
};

// Sends each P&L update received with the account summary's latest figures, never waiting for
// more; false when nobody receives the events any more.
bool drain_pnl(IbkrHandle& handle, const Sender<BrokerEvent>& events, SummaryFeed& summary);

struct SessionStreams {
    tws::Subscription<tws::OrderUpdate> order_updates;
    tws::Subscription<tws::Notice> notices;
    SummaryFeed summary;
};

// The session thread: one thread serves the orders, the P&L, the notices, every quote line and
// the positions poll, woken by the client whenever any of them received something. Ends at a
// stop request, a disconnect, the end of the connection, or when nobody receives the events.
void serve_session(std::stop_token stop, IbkrHandle& handle, SessionStreams streams,
                   Sender<BrokerEvent> events);

}  // namespace kestrel::ibkr
