/*
 * Runs the session thread that serves every stream of a connected session. start makes the event
 * channel, attaches the quote lines, gives the P&L subscription to the handle and launches
 * serve_session on a thread the handle owns. Each pass waits on the client's doorbell until
 * something arrives, kSessionTick passes or a quote line falls due, then drains each stream
 * without blocking.
 */
#include "streamer.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "answers.hpp"
#include "kestrel/debug.hpp"
#include "link_watch.hpp"
#include "metrics.hpp"
#include "order_stream.hpp"
#include "snapshots.hpp"

namespace kestrel::ibkr {

bool PositionsPoll::poll(const IbkrHandle& handle, const Sender<BrokerEvent>& events) {
    const auto now = Clock::now();
    if (!rows_) {
        // next_ starts one interval after construction, so the first request goes out about
        // kPositionsPollInterval (10 seconds) into the session.
        if (now < next_) return true;
        // The next time is set before the request is made, so a failed request waits a full
        // interval before asking again.
        next_ = now + kPositionsPollInterval;
        auto client = handle.client();
        if (!client) return true;
        auto rows = (*client)->req_positions();
        if (!rows) {
            warn_line("[ibkr] failed to fetch positions: {}", rows.error().text);
            return true;
        }
        rows_.emplace(std::move(*rows));
        asked_at_ = now;
        account_id_ = handle.account_id();
        // account_id_ is read once per request, and every row of that request is filtered against
        // it.
        collected_.clear();
    }
    // A request that failed shows nothing new: the positions on screen stay rather than vanish
    // until the next poll.
    for (;;) {
        auto read = rows_->try_next();
        if (auto* row = std::get_if<tws::PositionRow>(&read)) {
            if (shows_position(*row, account_id_)) collected_.push_back(position_from_ibkr(*row));
        } else if (std::holds_alternative<tws::End>(read)) {
            rows_.reset();
            // The send's result is returned: false when nobody receives events, which ends the
            // session loop.
            return events.send(PositionsEvent{account_id_, std::exchange(collected_, {})});
        } else if (std::holds_alternative<tws::Empty>(read)) {
            // An empty queue within kAnswerTimeout of asking means more rows may still come; past
            // it, the request is given up until the next interval.
            if (now - asked_at_ < kAnswerTimeout) return true;
            warn_line("[ibkr] failed to fetch positions: no answer from TWS");
            rows_.reset();
            return true;
        } else if (auto* notice = std::get_if<tws::Notice>(&read)) {
            if (tws::is_warning_code(notice->code)) continue;
            warn_line("[ibkr] failed to fetch positions: {}", escape_controls(notice->text));
            rows_.reset();
            return true;
        } else {
            rows_.reset();  // the connection is gone
            return true;
        }
    }
}

bool drain_pnl(IbkrHandle& handle, const Sender<BrokerEvent>& events, SummaryFeed& summary) {
    const std::string& account_id = handle.pnl_account();
    for (;;) {
        auto pnl = handle.pnl().reading();
        if (!pnl) return true;
        auto read = pnl->try_next();
        if (std::holds_alternative<tws::Empty>(read)) return true;
        if (std::holds_alternative<tws::Closed>(read)) {
            // When replaced(pnl) holds, the loop goes round and takes reading() again; otherwise
            // it stops until the next wake.
            if (handle.pnl().replaced(pnl)) continue;
            return true;
        }
        auto* update = std::get_if<tws::PnlUpdate>(&read);
        if (!update) continue;
        auto client = handle.client();
        if (!client) return true;
        // The summary rows are caught up before each update, so the metrics sent carry the latest
        // summary figures alongside this P&L.
        summary.catch_up(**client);
        AccountMetrics metrics = metrics_with_pnl(
            summary.metrics(), {update->daily_pnl, update->unrealized_pnl, update->realized_pnl});
        if (!events.send(MetricsEvent{std::move(metrics), account_id})) return false;
    }
}

void serve_session(std::stop_token stop, IbkrHandle& handle, SessionStreams streams,
                   Sender<BrokerEvent> events) {
    std::shared_ptr<tws::Doorbell> doorbell;
    if (auto client = handle.client()) doorbell = (*client)->doorbell();
    if (!doorbell) return;
    OrderStream orders(std::move(streams.order_updates));
    LinkWatch link(std::move(streams.notices));
    PositionsPoll positions;
    uint64_t rung = 0;
    while (!stop.stop_requested() && !handle.shutdown()->load()) {
        auto until = std::chrono::steady_clock::now() + kSessionTick;
        // The wait is cut short to the earliest quote line due time, so a paced quote goes out on
        // time rather than at the next tick.
        if (auto due = handle.quote_lines().due(); due && *due < until) until = *due;
        rung = doorbell->wait(rung, until, stop);
        if (stop.stop_requested() || handle.shutdown()->load()) break;
        // The notices last: when the connection ends, what came before its end goes out first.
        if (!orders.drain(handle, events) || !drain_pnl(handle, events, streams.summary) ||
            !handle.quote_lines().drain() || !positions.poll(handle, events) ||
            link.drain(handle, events) != LinkState::up) {
            // Any drain reporting that nobody receives events, or the link no longer up, ends the
            // loop and so the thread.
            break;
        }
    }
}

Result<StreamStart> IbkrStreamer::start() && {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    if (auto client = handle_->client()) handle_->quote_lines().attach(sender, *client);
    handle_->pnl().replace(std::move(pnl_));
    try {
        IbkrHandle& handle = *handle_;
        handle.own_session_thread(std::jthread(
            [&handle, sender = std::move(sender),
             streams = SessionStreams{std::move(order_updates_), std::move(notices_),
                                      std::move(summary_)}](std::stop_token stop) mutable {
                serve_session(stop, handle, std::move(streams), std::move(sender));
                debug_line("[ibkr] session thread exited");
            }));
    } catch (const std::system_error& e) {
        return std::unexpected(Error::config(e.what()));
    }
    return StreamStart{std::move(receiver)};
}

}  // namespace kestrel::ibkr
