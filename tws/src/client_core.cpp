/*
 * Implements the Core. Frames go out through the pacer and a write lock, and each request's answer
 * queue is registered in route tables. A reader thread decodes each frame and routes the message
 * into those queues. Callers register a queue under routes_mutex_ before sending, so an answer can
 * never arrive ahead of its route. Each Subscription's cancel holds only a weak pointer, removes
 * its route, and sends TWS a cancel where one exists. When the connection ends, the reader closes
 * every queue, clears the routes and sets reader_done, which wakes every start-up waiter.
 */
#include "client_core.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "decode_counting.hpp"
#include "encode.hpp"
#include "text.hpp"

namespace tws {
namespace {

// A cancel's answer stream ends with the notice TWS sends for it (202 after "Cancelled",
// 10148 for an order already filled); these final statuses have no such notice to wait for.
bool ends_cancel_answers(std::string_view status) {
    // A cancel stream for an order that reaches one of these statuses is ended by
    // route_order_status itself.
    return status == "Filled" || status == "Inactive";
}

}  // namespace

Result<void> Client::Core::send(const std::string& frame, detail::Pacer::Lane lane) {
    // The pacer is acquired before write_mutex_, so a caller waiting for pacing does not hold up
    // writers that already have their turn. acquire returns false once the pacer is closed.
    if (closed_.load() || !pacer_.acquire(lane))
        return std::unexpected(Error{client_error::kNotConnected, "not connected to TWS"});
    // Serializes whole frames, so frames from concurrent callers never interleave on the socket.
    std::lock_guard lock(write_mutex_);
    auto sent = socket.write_all(frame);
    if (!sent) {
        say(LogLevel::warning, sent.error().text);
        // A failed write shuts everything down: the reader's read ends and later sends fail at the
        // closed_ check.
        shutdown();
    }
    return sent;
}

void Client::Core::shutdown() {
    // closed_ is set first, so new sends and registrations refuse before the socket goes away.
    closed_.store(true);
    pacer_.close();
    socket.shutdown();
}

void Client::Core::stop() {
    shutdown();
    // join_mutex_ keeps two threads from joining the reader at once. The id check stops the reader
    // from joining itself, which would throw.
    std::lock_guard lock(join_mutex_);
    // The reader sees the shut socket at once.
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
}

// The reader, joined when `reader` is destroyed right after this, sees the shut socket.
Client::Core::~Core() { shutdown(); }

// ---- registration -------------------------------------------------------------------------

template <class T>
Result<Subscription<T>> Client::Core::keyed_request(const std::string& frame, int req_id,
                                                    CancelWith cancel) {
    // The queue is built outside the lock. Only the route table needs routes_mutex_.
    auto queue = make_queue<T>();
    {
        std::lock_guard lock(routes_mutex_);
        // closed_ is checked under routes_mutex_, and close_everything sets it under the same
        // lock. So either this route is added before close_everything closes it, or the closed
        // state is seen here.
        if (closed_.load())
            return std::unexpected(Error{client_error::kNotConnected, "not connected to TWS"});
        // Registered before the frame is sent, so even an immediate answer finds its queue.
        keyed_.emplace(req_id, queue);
    }
    // If the send fails, the route is removed again so no queue lingers for a request TWS never
    // got.
    if (auto sent = send(frame); !sent) {
        std::lock_guard lock(routes_mutex_);
        keyed_.erase(req_id);
        return std::unexpected(sent.error());
    }
    // The Subscription can outlive the Core. Once the Core is gone, its cancel does nothing.
    std::weak_ptr<Core> weak = weak_from_this();
    return Subscription<T>(queue, req_id, [weak, req_id, cancel] {
        if (auto core = weak.lock()) core->cancel_keyed(req_id, cancel);
    });
}

// The template is defined in this file, so each queue type the Client uses is instantiated here.
// There is one for each Keyed alternative.
template Result<Subscription<AccountSummaryRow>> Client::Core::keyed_request(const std::string&,
                                                                             int, CancelWith);
template Result<Subscription<PnlUpdate>> Client::Core::keyed_request(const std::string&, int,
                                                                     CancelWith);
template Result<Subscription<ContractDescription>> Client::Core::keyed_request(const std::string&,
                                                                               int, CancelWith);
template Result<Subscription<ContractDetails>> Client::Core::keyed_request(const std::string&, int,
                                                                           CancelWith);
template Result<Subscription<MarketData>> Client::Core::keyed_request(const std::string&, int,
                                                                      CancelWith);

void Client::Core::cancel_keyed(int req_id, CancelWith cancel) {
    bool was_live;
    {
        std::lock_guard lock(routes_mutex_);
        // erase reports whether the route still existed. A second cancel, or one for a request
        // that an end or error already closed, sends nothing.
        was_live = keyed_.erase(req_id) > 0;
    }
    if (!was_live || closed_.load()) return;
    // For CancelWith::nothing, only the route is dropped, since these requests end by themselves.
    switch (cancel) {
        case CancelWith::account_summary:
            (void)send(detail::encode_cancel_account_summary(req_id));
            break;
        case CancelWith::pnl:
            (void)send(detail::encode_cancel_pnl(req_id));
            break;
        case CancelWith::market_data:
            (void)send(detail::encode_cancel_market_data(req_id));
            break;
        case CancelWith::nothing:
            break;
    }
}

// Positions have no request id: TWS keeps one positions subscription per connection, so the
// client asks for it whenever a subscriber joins and cancels it when the last one leaves.
Result<Subscription<PositionRow>> Client::Core::positions() {
    auto queue = make_queue<PositionRow>();
    int token;
    {
        std::lock_guard lock(routes_mutex_);
        if (closed_.load())
            return std::unexpected(Error{client_error::kNotConnected, "not connected to TWS"});
        // Tokens come from one counter shared by all token-keyed routes, so they never collide
        // within a table.
        token = next_token_++;
        // add makes the new subscriber skip the end markers still owed. For example, subscriber A
        // is waiting (owed 1) and B joins with one end to skip (owed 2). At the first PositionEnd,
        // A gets End and B's skip drops to 0. Rows after that reach both, and the second end gives
        // B its End.
        positions_.add(token, queue);
    }
    auto leave = [weak = weak_from_this(), token] {
        auto core = weak.lock();
        if (!core) return;
        bool last;
        {
            std::lock_guard lock(core->routes_mutex_);
            // Zero means the route is already gone, through close_all or an earlier leave, so
            // nothing more is done.
            if (core->positions_.subscribers.erase(token) == 0) return;
            last = core->positions_.subscribers.empty();
            // The cancel ends TWS's subscription: no end marker is owed any more.
            if (last) core->positions_.answers_owed = 0;
        }
        // The cancel is sent outside routes_mutex_, because send can wait on the pacer.
        if (last && !core->closed_.load()) (void)core->send(detail::encode_cancel_positions());
    };
    // On a send failure, the add is undone, including the end marker it counted as owed.
    if (auto sent = send(detail::encode_req_positions()); !sent) {
        std::lock_guard lock(routes_mutex_);
        positions_.subscribers.erase(token);
        --positions_.answers_owed;
        return std::unexpected(sent.error());
    }
    return Subscription<PositionRow>(queue, -1, leave);
}

Result<Subscription<OrderUpdate>> Client::Core::open_orders() {
    auto queue = make_queue<OrderUpdate>();
    int token;
    {
        std::lock_guard lock(routes_mutex_);
        if (closed_.load())
            return std::unexpected(Error{client_error::kNotConnected, "not connected to TWS"});
        token = next_token_++;
        open_orders_.add(token, queue);
    }
    // All-open-orders is a one-shot request, so leaving only drops the subscriber and sends TWS
    // nothing.
    auto leave = [weak = weak_from_this(), token] {
        if (auto core = weak.lock()) {
            std::lock_guard lock(core->routes_mutex_);
            core->open_orders_.subscribers.erase(token);
        }
    };
    if (auto sent = send(detail::encode_req_all_open_orders()); !sent) {
        std::lock_guard lock(routes_mutex_);
        open_orders_.subscribers.erase(token);
        --open_orders_.answers_owed;
        return std::unexpected(sent.error());
    }
    return Subscription<OrderUpdate>(queue, -1, leave);
}

Subscription<OrderUpdate> Client::Core::order_stream() { return open_stream(&Core::order_streams_); }

Subscription<Notice> Client::Core::notice_stream() { return open_stream(&Core::notice_streams_); }

Result<Subscription<OrderUpdate>> Client::Core::cancel_stream(int order_id,
                                                              const std::string& frame) {
    auto queue = make_queue<OrderUpdate>();
    int token;
    {
        std::lock_guard lock(routes_mutex_);
        if (closed_.load())
            return std::unexpected(Error{client_error::kNotConnected, "not connected to TWS"});
        token = next_token_++;
        // A multimap allows several cancel streams for one order id. The token tells which entry
        // belongs to which subscription.
        cancel_streams_.emplace(order_id, std::pair{token, queue});
    }
    auto leave = [weak = weak_from_this(), order_id, token] {
        auto core = weak.lock();
        if (!core) return;
        std::lock_guard lock(core->routes_mutex_);
        // Only this subscription's entry is removed. Other streams for the same order stay.
        auto [first, last] = core->cancel_streams_.equal_range(order_id);
        for (auto it = first; it != last; ++it) {
            if (it->second.first == token) {
                core->cancel_streams_.erase(it);
                break;
            }
        }
    };
    // On a failed send, the entry is removed through the same leave the subscription would use.
    if (auto sent = send(frame, detail::Pacer::Lane::order); !sent) {
        leave();
        return std::unexpected(sent.error());
    }
    return Subscription<OrderUpdate>(queue, order_id, leave);
}

// ---- routing ------------------------------------------------------------------------------

template <class T>
void Client::Core::to_keyed(int req_id, T&& item) {
    auto it = keyed_.find(req_id);
    // Items for an id with no route are dropped, because the request was cancelled, ended or never
    // registered.
    if (it == keyed_.end()) return;
    std::visit(
        [&](auto& queue) {
            using Item = std::decay_t<T>;
            using QueueItem = std::decay_t<decltype(queue->try_pop())>;
            // Pushes only when the queue's item type can be built in place from Item. A message
            // whose type does not fit the queue registered under that id is dropped, and every
            // Keyed alternative still compiles.
            if constexpr (std::is_constructible_v<QueueItem, std::in_place_type_t<Item>, Item>) {
                queue->push(QueueItem(std::in_place_type<Item>, std::forward<T>(item)));
            }
        },
        it->second);
}

// close is true for one-shot answers, such as contract details, symbol samples and snapshots,
// which are closed and unrouted. Account summaries get an End but keep their route for updates.
void Client::Core::end_keyed(int req_id, bool close) {
    auto it = keyed_.find(req_id);
    if (it == keyed_.end()) return;
    std::visit(
        [&](auto& queue) {
            queue->push(End{});
            if (close) queue->close();
        },
        it->second);
    if (close) keyed_.erase(it);
}

void Client::Core::on_start_up_notice(const Notice& notice) {
    // Warnings never count as refusals.
    if (is_warning_code(notice.code)) return;
    std::lock_guard lock(state_mutex);
    // A refusal is recorded only before start-up completes. Later connection-level errors still
    // wake waiters but leave refusal unset.
    if (!have_next_id) refusal = notice;
    state_changed.notify_all();
}

void Client::Core::route_notice(const Notice& notice) {
    if (auto it = keyed_.find(notice.id); it != keyed_.end()) {
        // A non-warning code ends the request: the notice is delivered, then the queue is closed
        // and the route removed. A warning leaves the request running.
        bool ends = !is_warning_code(notice.code);
        std::visit(
            [&](auto& queue) {
                using R = std::decay_t<decltype(queue->try_pop())>;
                queue->push(R(std::in_place_type<Notice>, notice));
                if (ends) queue->close();
            },
            it->second);
        // A market-data line ended by an error is queued for cancel_failed_lines. That cancel is
        // sent after route returns, outside routes_mutex_.
        if (ends && std::holds_alternative<QueuePtr<MarketData>>(it->second))
            failed_lines_.push_back(notice.id);
        if (ends) keyed_.erase(it);
        return;
    }
    // An id of zero or less is connection-level and goes to every notice stream.
    if (notice.id <= 0) {
        for (auto& [token, queue] : notice_streams_) queue->push(notice);
        return;
    }
    if (notice.id >= kFirstRequestId) return;  // a request already over: logged, nothing to tell
    // The remaining ids are order ids. Each order stream gets the notice, and cancel streams for
    // that order end on a non-warning code.
    for (auto& [token, queue] : order_streams_) queue->push(OrderUpdate(notice));
    auto [first, last] = cancel_streams_.equal_range(notice.id);
    bool ends = !is_warning_code(notice.code);
    for (auto it = first; it != last;) {
        auto& queue = it->second.second;
        queue->push(OrderUpdate(notice));
        if (ends) {
            queue->push(End{});
            queue->close();
            it = cancel_streams_.erase(it);
        } else {
            ++it;
        }
    }
}

void Client::Core::route_order_status(const OrderStatus& status) {
    for (auto& [token, queue] : order_streams_) queue->push(OrderUpdate(status));
    // The status also reaches all-open-orders subscribers that are still taking rows.
    open_orders_.item(OrderUpdate(status));
    auto [first, last] = cancel_streams_.equal_range(status.order_id);
    // A Filled or Inactive status ends that order's cancel streams. Other statuses pass through
    // and the stream waits for TWS's notice.
    bool ends = ends_cancel_answers(status.status);
    for (auto it = first; it != last;) {
        auto& queue = it->second.second;
        queue->push(OrderUpdate(status));
        if (ends) {
            queue->push(End{});
            queue->close();
            it = cancel_streams_.erase(it);
        } else {
            ++it;
        }
    }
}

void Client::Core::route(Message&& message) {
    // Start-up values first: they are waited on under their own lock.
    if (auto* accounts = std::get_if<msg::ManagedAccounts>(&message)) {
        std::lock_guard lock(state_mutex);
        managed_accounts = std::move(accounts->accounts);
        state_changed.notify_all();
        return;
    }
    if (auto* next = std::get_if<msg::NextValidId>(&message)) {
        // Raises the counter only upward. If callers have taken it to 15 and TWS says 12, it stays
        // at 15. compare_exchange_weak reloads seen on failure, and the loop ends once seen is at
        // least TWS's value.
        int seen = next_order_id.load();
        while (seen < next->order_id &&
               !next_order_id.compare_exchange_weak(seen, next->order_id)) {
        }
        std::lock_guard lock(state_mutex);
        have_next_id = true;
        // Counts every answer, so fresh_order_id can tell a new one from one it saw before
        // sending.
        ++next_id_answers;
        state_changed.notify_all();
        return;
    }

    // Notices are logged and start-up refusals noted outside the routes lock, so a slow log
    // sink never holds up requests.
    if (auto* error = std::get_if<msg::Error>(&message)) {
        const Notice& n = error->notice;
        // Connection-level and request-id notices are logged here. Notices for order ids are not
        // logged at this step.
        if (n.id <= 0 || n.id >= kFirstRequestId) {
            say(LogLevel::debug,
                fmt::format("TWS notice {} (id {}): {}", n.code, n.id, detail::printable(n.text)));
        }
        // A connection-level notice goes to on_start_up_notice and also, below, to the notice
        // streams.
        if (n.id <= 0) on_start_up_notice(n);
    }

    // All remaining routing happens under routes_mutex_, including the delivery of the notice just
    // logged.
    std::lock_guard lock(routes_mutex_);
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::Error>) {
                route_notice(m.notice);
            } else if constexpr (std::is_same_v<M, OrderStatus>) {
                route_order_status(m);
            } else if constexpr (std::is_same_v<M, OpenOrder>) {
                open_orders_.item(OrderUpdate(m));
                for (auto& [token, queue] : order_streams_) queue->push(OrderUpdate(m));
            } else if constexpr (std::is_same_v<M, Execution> ||
                                 std::is_same_v<M, CommissionReport>) {
                for (auto& [token, queue] : order_streams_) queue->push(OrderUpdate(m));
            } else if constexpr (std::is_same_v<M, msg::OpenOrderEnd>) {
                // The open-orders end marker closes the subscribers it answers. The positions end
                // marker below leaves them open for updates.
                open_orders_.end(true);
            } else if constexpr (std::is_same_v<M, msg::AccountSummary>) {
                to_keyed(m.req_id, std::move(m.row));
            } else if constexpr (std::is_same_v<M, msg::AccountSummaryEnd>) {
                end_keyed(m.req_id, false);
            } else if constexpr (std::is_same_v<M, msg::Position>) {
                positions_.item(m.row);
            } else if constexpr (std::is_same_v<M, msg::PositionEnd>) {
                positions_.end(false);
            } else if constexpr (std::is_same_v<M, msg::Pnl>) {
                to_keyed(m.req_id, std::move(m.update));
            } else if constexpr (std::is_same_v<M, msg::SymbolSamples>) {
                for (auto& d : m.descriptions) to_keyed(m.req_id, std::move(d));
                end_keyed(m.req_id, true);
            } else if constexpr (std::is_same_v<M, msg::ContractData>) {
                to_keyed(m.req_id, std::move(m.details));
            } else if constexpr (std::is_same_v<M, msg::ContractDataEnd>) {
                end_keyed(m.req_id, true);
            } else if constexpr (std::is_same_v<M, msg::Tick>) {
                // Records each line with new ticks once, for the TicksDrained marker that
                // mark_ticks_drained sends later.
                if (std::find(ticked_.begin(), ticked_.end(), m.req_id) == ticked_.end())
                    ticked_.push_back(m.req_id);
                to_keyed(m.req_id, std::move(m.data));
            } else if constexpr (std::is_same_v<M, msg::TickSnapshotEnd>) {
                end_keyed(m.req_id, true);
            }
        },
        message);
}

void Client::Core::mark_ticks_drained() {
    // Both ticked_ and this check belong to the reader thread, so the list can be read before
    // taking the lock.
    if (ticked_.empty()) return;  // only the reader thread touches the list
    std::lock_guard lock(routes_mutex_);
    // Each line that ticked since the last marker gets one marker. Clearing the list means a quiet
    // line gets no repeated marker.
    for (int req_id : ticked_) to_keyed(req_id, MarketData(TicksDrained{}));
    ticked_.clear();
}

void Client::Core::cancel_failed_lines() {
    // exchange empties the list before sending, so each failed line is cancelled once. The sends
    // happen outside routes_mutex_.
    for (int req_id : std::exchange(failed_lines_, {}))
        (void)send(detail::encode_cancel_market_data(req_id));
}

void Client::Core::close_everything() {
    std::lock_guard lock(routes_mutex_);
    // Set under routes_mutex_, so registrations that check closed_ under this lock cannot add a
    // route after the tables are cleared.
    closed_.store(true);
    for (auto& [id, keyed] : keyed_) std::visit([](auto& q) { q->close(); }, keyed);
    for (auto& [token, q] : order_streams_) q->close();
    for (auto& [token, q] : notice_streams_) q->close();
    open_orders_.close_all();
    positions_.close_all();
    for (auto& [id, entry] : cancel_streams_) entry.second->close();
    // The tables are cleared after the queues are closed, so later leave callbacks find nothing to
    // remove.
    keyed_.clear();
    order_streams_.clear();
    notice_streams_.clear();
    cancel_streams_.clear();
}

void Client::Core::read_loop(detail::FrameReader frames) {
    using Status = detail::FrameReader::Status;
    auto heard = detail::Clock::now();
    bool asked_time = false;
    for (;;) {
        // The deadline is quiet_limit after the last frame, and answer_limit more once the time
        // has been asked. With the defaults of 10 s and 5 s: after 10 s of silence the reader asks
        // for the current time, and with no frame by 15 s it ends the connection.
        auto next = frames.next(
            socket, heard + quiet_limit + (asked_time ? answer_limit : decltype(answer_limit){}));
        if (next.status == Status::timed_out) {
            if (!asked_time) {
                asked_time = true;
                say(LogLevel::debug, "TWS quiet: asking for its current time");
                (void)send(detail::encode_req_current_time());
                continue;
            }
            say(LogLevel::warning, kStoppedAnswering);
            std::lock_guard lock(state_mutex);
            end_reason = kStoppedAnswering;
            break;
        }
        // Any other status than a frame ends the loop after logging it.
        if (next.status != Status::frame) {
            switch (next.status) {
                case Status::closed:
                    say(LogLevel::debug,
                        closed_.load() ? "TWS connection closed" : "TWS closed the connection");
                    break;
                case Status::truncated:
                    say(LogLevel::warning, "TWS connection ended inside a message");
                    break;
                case Status::too_long:
                    say(LogLevel::warning,
                        fmt::format("TWS message length {} is beyond the {}-byte bound; "
                                    "closing the connection",
                                    next.length, detail::kMaxFrameLength));
                    break;
                default:
                    say(LogLevel::warning,
                        fmt::format("reading from TWS failed: {}", std::strerror(next.error)));
                    break;
            }
            break;
        }
        // Any frame counts as a sign of life and resets the silence timer and the time probe.
        heard = detail::Clock::now();
        asked_time = false;
        size_t unread = 0;
        // unread reports fields left over after decoding. A message that fails to decode is
        // skipped, and the connection stays open.
        auto message = detail::decode_counting(next.payload, server_version, unread);
        if (!message) {
            say(LogLevel::warning, "TWS message skipped: " + message.error().text);
        } else {
            if (unread > 0) {
                // The message id is the payload's first field, which ends at the first NUL byte or
                // at the end of the payload.
                std::string_view id(next.payload.data(),
                                    strnlen(next.payload.data(), next.payload.size()));
                say(LogLevel::debug,
                    fmt::format("TWS message {} carried {} more fields than expected",
                                detail::printable(id), unread));
            }
            route(std::move(*message));
            // Called after every routed message, so an error that ends a market-data line is
            // cancelled right away.
            cancel_failed_lines();
        }
        // Checked after every frame, including skipped ones.
        if (frames.drained()) mark_ticks_drained();
    }
    // shutdown comes before close_everything, so no send or registration starts while the queues
    // are being closed.
    shutdown();
    close_everything();
    std::lock_guard lock(state_mutex);
    // Set last, under state_mutex. This wakes wait_for_start, managed_accounts and fresh_order_id,
    // which then report the connection's end.
    reader_done = true;
    state_changed.notify_all();
}

}  // namespace tws
