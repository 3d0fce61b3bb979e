#pragma once

// The state one connection shares between the client's callers and its reader thread: the
// socket, what TWS told at start-up, and the routes from request ids to subscriptions.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "frames.hpp"
#include "pacer.hpp"
#include "socket.hpp"
#include "tws/client.hpp"
#include "tws/decode.hpp"

namespace tws {

template <class T>
using QueuePtr = std::shared_ptr<detail::Queue<T>>;

// Subscribers of requests without a request id (positions, all open orders). TWS answers such
// requests in the order they were sent, so a subscriber lets the answers still owed to earlier
// requests pass and takes its own: rows, then its end marker.
template <class T>
struct InRequestOrder {
    struct Subscriber {
        QueuePtr<T> queue;
        int ends_to_skip = 0;
        bool answered = false;
    };
    std::map<int, Subscriber> subscribers;
    int answers_owed = 0;  // requests sent whose end marker has not come yet

    void add(int token, QueuePtr<T> queue) {
        subscribers.emplace(token, Subscriber{std::move(queue), answers_owed});
        ++answers_owed;
    }
    void item(const T& item) {
        for (auto& [token, s] : subscribers) {
            if (s.ends_to_skip == 0) s.queue->push(item);
        }
    }
    // One-shot answers close at their end; subscriptions (positions) keep taking updates.
    void end(bool close_when_answered) {
        if (answers_owed > 0) --answers_owed;
        for (auto it = subscribers.begin(); it != subscribers.end();) {
            Subscriber& s = it->second;
            if (s.ends_to_skip > 0) {
                --s.ends_to_skip;
            } else if (!s.answered) {
                s.answered = true;
                s.queue->push(End{});
                if (close_when_answered) {
                    s.queue->close();
                    it = subscribers.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    void close_all() {
        for (auto& [token, s] : subscribers) s.queue->close();
        subscribers.clear();
    }
};

struct Client::Core : std::enable_shared_from_this<Client::Core> {
    Core(detail::Socket s, int version, std::string time, int id, LogSink sink)
        : socket(std::move(s)),
          server_version(version),
          connection_time(std::move(time)),
          client_id(id),
          log(std::move(sink)) {}

    detail::Socket socket;
    const int server_version;
    const std::string connection_time;
    const int client_id;
    const LogSink log;
    std::chrono::milliseconds quiet_limit{std::chrono::seconds(10)};
    std::chrono::milliseconds answer_limit{std::chrono::seconds(5)};

    // Request ids start far above any order id so that an error message's id tells which
    // of the two it names.
    static constexpr int kFirstRequestId = 1 << 30;
    std::atomic<int> next_request_id{kFirstRequestId};
    std::atomic<int> next_order_id{0};

    // Start-up state, under state_mutex.
    std::mutex state_mutex;
    std::condition_variable state_changed;
    std::optional<std::vector<std::string>> managed_accounts;
    bool have_next_id = false;
    int next_id_answers = 0;  // next-valid-id messages received, to wait for a fresh one
    bool reader_done = false;
    std::optional<Notice> refusal;  // a connection-level error received before next valid id
    std::optional<std::string> end_reason;  // set by the reader when it ends the connection

    void say(LogLevel level, std::string_view line) const {
        if (log) log(level, line);
    }

    // Waits for the pacer, then writes the frame whole.
    Result<void> send(const std::string& frame,
                      detail::Pacer::Lane lane = detail::Pacer::Lane::other);
    void shutdown();
    // Shuts the socket and joins the reader thread, so that the log sink is not called any
    // more once this returns (unless called from the reader thread itself).
    void stop();
    bool connected() const { return !closed_.load(); }

    // Rung by every queue of this connection.
    const std::shared_ptr<Doorbell> doorbell = std::make_shared<Doorbell>();

    // The reader thread's body: reads, decodes and routes until the connection ends.
    void read_loop(detail::FrameReader frames);

    // Subscriptions: each registers a queue; the returned Subscription's cancel undoes it.
    using Keyed = std::variant<QueuePtr<AccountSummaryRow>, QueuePtr<PnlUpdate>,
                               QueuePtr<ContractDescription>, QueuePtr<ContractDetails>,
                               QueuePtr<MarketData>>;
    enum class CancelWith { nothing, account_summary, pnl, market_data };

    template <class T>
    Result<Subscription<T>> keyed_request(const std::string& frame, int req_id, CancelWith cancel);
    Result<Subscription<PositionRow>> positions();
    Result<Subscription<OrderUpdate>> open_orders();
    Subscription<OrderUpdate> order_stream();
    Subscription<Notice> notice_stream();
    Result<Subscription<OrderUpdate>> cancel_stream(int order_id, const std::string& frame);

  private:
    void route(Message&& message);
    void route_notice(const Notice& notice);
    void route_order_status(const OrderStatus& status);
    void on_start_up_notice(const Notice& notice);
    template <class T>
    void to_keyed(int req_id, T&& item);
    void end_keyed(int req_id, bool close);
    void close_everything();
    // Marks the end of what was received on every market-data line that got ticks since.
    void mark_ticks_drained();
    // Cancels at TWS the market-data lines an error ended: TWS may keep streaming them.
    void cancel_failed_lines();
    void cancel_keyed(int req_id, CancelWith cancel);

    std::atomic<bool> closed_{false};
    detail::Pacer pacer_;
    std::mutex write_mutex_;

    // Routes, under routes_mutex_. Queues have their own locks, taken inside this one.
    std::mutex routes_mutex_;
    int next_token_ = 0;
    std::unordered_map<int, Keyed> keyed_;
    // Reader-thread only: lines with ticks since the last drained mark, lines an error ended.
    std::vector<int> ticked_;
    std::vector<int> failed_lines_;
    std::map<int, QueuePtr<OrderUpdate>> order_streams_;
    std::map<int, QueuePtr<Notice>> notice_streams_;
    InRequestOrder<OrderUpdate> open_orders_;
    InRequestOrder<PositionRow> positions_;
    std::multimap<int, std::pair<int, QueuePtr<OrderUpdate>>>
        cancel_streams_;  // order id -> (token, queue)

    // A stream that every matching message reaches until the subscription is dropped.
    template <class T>
    Subscription<T> open_stream(std::map<int, QueuePtr<T>> Core::*streams) {
        auto queue = make_queue<T>();
        std::lock_guard lock(routes_mutex_);
        if (closed_.load()) {
            queue->close();
            return Subscription<T>(queue, -1, nullptr);
        }
        int token = next_token_++;
        (this->*streams).emplace(token, queue);
        return Subscription<T>(queue, -1, [weak = weak_from_this(), streams, token] {
            if (auto core = weak.lock()) {
                std::lock_guard lock(core->routes_mutex_);
                ((*core).*streams).erase(token);
            }
        });
    }

    template <class T>
    QueuePtr<T> make_queue() const {
        return std::make_shared<detail::Queue<T>>(doorbell);
    }

    std::mutex join_mutex_;

  public:
    // Last, so that it is joined before anything it reads is destroyed. The thread holds no
    // reference to the Core: its owner joins it first.
    std::jthread reader;
    ~Core();
};

}  // namespace tws
