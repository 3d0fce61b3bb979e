#include "streamer.hpp"

#include <system_error>
#include <thread>

#include "kestrel/debug.hpp"
#include "link_watch.hpp"
#include "metrics.hpp"
#include "order_stream.hpp"
#include "snapshots.hpp"

namespace kestrel::ibkr {

void poll_positions(const IbkrHandle& handle, const Sender<BrokerEvent>& events) {
    for (;;) {
        for (int i = 0; i < kPollSleeps; ++i) {
            if (handle.shutdown()->load()) return;
            std::this_thread::sleep_for(kPollSleep);
        }
        auto client = handle.client();
        if (!client) return;
        const std::string account_id = handle.account_id();
        auto positions = try_fetch_positions(**client, account_id);
        client->reset();
        // A request that failed shows nothing new: the positions on screen stay rather than
        // vanish until the next poll.
        if (!positions) continue;
        if (!events.send(PositionsEvent{account_id, std::move(*positions)})) return;
    }
}

void stream_pnl(IbkrHandle& handle, const Sender<BrokerEvent>& events, SummaryFeed& summary) {
    const std::string& account_id = handle.pnl_account();
    for (;;) {
        auto pnl = handle.pnl().reading();
        if (!pnl) return;
        auto read = pnl->next();
        if (std::holds_alternative<tws::Closed>(read)) {
            if (handle.pnl().replaced(pnl)) continue;
            return;
        }
        auto* update = std::get_if<tws::PnlUpdate>(&read);
        if (!update) continue;
        auto client = handle.client();
        if (!client) return;
        summary.catch_up(**client);
        client->reset();
        AccountMetrics metrics = metrics_with_pnl(
            summary.metrics(), {update->daily_pnl, update->unrealized_pnl, update->realized_pnl});
        if (!events.send(MetricsEvent{std::move(metrics), account_id})) return;
    }
}

Result<StreamStart> IbkrStreamer::start() && {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    if (auto client = handle_->client()) handle_->quote_lines().attach(sender, *client);
    handle_->pnl().replace(std::move(pnl_));
    try {
        std::thread([order_updates = std::move(order_updates_), notices = std::move(notices_),
                     summary = std::move(summary_), handle = std::move(handle_),
                     sender = std::move(sender)]() mutable {
            try {
                std::thread([updates = std::move(order_updates), handle, sender]() mutable {
                    stream_order_updates(updates, *handle, sender, *handle->shutdown());
                    warn_line("[ibkr] order stream thread exited");
                }).detach();
                std::thread([handle, sender, summary = std::move(summary)]() mutable {
                    stream_pnl(*handle, sender, summary);
                    warn_line("[ibkr] P&L stream thread exited");
                }).detach();
                std::thread([notices = std::move(notices), handle, sender]() mutable {
                    watch_link(notices, *handle, sender);
                    warn_line("[ibkr] link watch thread exited");
                }).detach();
            } catch (const std::system_error& e) {
                warn_line("[ibkr] could not start a stream thread: {}", e.what());
            }
            poll_positions(*handle, sender);
            warn_line("[ibkr] position polling thread exited");
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(Error::config(e.what()));
    }
    return StreamStart{std::move(receiver)};
}

}  // namespace kestrel::ibkr
