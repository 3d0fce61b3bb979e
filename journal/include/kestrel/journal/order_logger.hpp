#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kestrel/journal/health.hpp"
#include "kestrel/channel.hpp"
#include "kestrel/error.hpp"
#include "kestrel/types.hpp"

namespace kestrel::journal {

struct LogOrders {
    std::string account_id;
    std::vector<SharedOrder> orders;
};
struct LogShutdown {};
using LogEvent = std::variant<LogOrders, LogShutdown>;

struct JournalOptions {
    // Where the thread reports rows that wait; a fresh one when absent.
    std::shared_ptr<JournalHealth> health;
    int busy_timeout_ms = 5000;
    // How long rows that failed wait before the next try.
    std::chrono::milliseconds retry_interval{1000};
    // At most this many rows wait in memory; beyond it the oldest are given up (and counted).
    std::size_t max_waiting_rows = 100000;
};

// Sending end of the order journal; the "order-logger" thread owns the database. Rows that
// cannot be written are kept and tried again until they are written or the program ends.
class OrderLogger {
  public:
    // Opens (creating when missing) the database at `db_path` on a new "order-logger" thread.
    static Result<OrderLogger> start(const std::string& db_path, JournalOptions options = {});

    // Hands the orders' shared copies to the thread: nothing of the orders is copied here.
    void log_orders(const std::string& account_id, const std::vector<SharedOrder>& orders) const;
    void shutdown() const;

    // Waits at most `timeout` for the thread to end (after a shutdown, once its queue is
    // written); true when it has. The program calls it before exiting so queued rows are kept.
    bool wait_finished(std::chrono::milliseconds timeout) const;

  private:
    OrderLogger(Sender<LogEvent> tx, std::shared_future<void> finished)
        : tx_(std::move(tx)), finished_(std::move(finished)) {}
    Sender<LogEvent> tx_;
    std::shared_future<void> finished_;
};

// $HOME/.local/share/kestrel/orders.db ("." without HOME).
std::string default_journal_path();

}  // namespace kestrel::journal
