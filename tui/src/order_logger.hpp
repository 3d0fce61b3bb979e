#pragma once

#include <chrono>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "kestrel/channel.hpp"
#include "kestrel/error.hpp"
#include "kestrel/types.hpp"

namespace kestrel::tui {

struct LogOrders {
    std::string account_id;
    std::vector<Order> orders;
};
struct LogShutdown {};
using LogEvent = std::variant<LogOrders, LogShutdown>;

// Sending end of the order journal; the "order-logger" thread owns the database.
class OrderLogger {
  public:
    // Opens (creating when missing) the database at `db_path` on a new "order-logger" thread.
    static Result<OrderLogger> start(const std::string& db_path);

    void log_orders(const std::string& account_id, const std::vector<Order>& orders) const;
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

}  // namespace kestrel::tui
