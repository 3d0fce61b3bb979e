#pragma once

// What became of the orders and cancels this session sent. TWS may answer a placeOrder with
// nothing but an error (duplicate id, price off the tick, rejected with a reason), or not at
// all; a cancel may find the order filled or gone. The order stream hands every update here and
// sends on what the trader has to see.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "kestrel/events.hpp"
#include "tws/records.hpp"

namespace kestrel::ibkr {

// How long a sent order may go without openOrder, orderStatus or an error before the trader
// is told TWS did not answer.
inline constexpr std::chrono::seconds kOrderAnswerTimeout{10};

struct SentOrder {
    tws::Contract contract;
    tws::Order order;  // order.order_id is the id it went out under
    std::chrono::steady_clock::time_point sent_at;
    bool retried = false;  // sent once more under a fresh id after a duplicate-id refusal
};

class OrderWatch {
  public:
    using Clock = std::chrono::steady_clock;

    void order_sent(SentOrder order);
    void cancel_sent(int order_id);
    // The order or cancel never reached the socket: nothing to wait for.
    void forget(int order_id);
    void forget_cancel(int order_id);

    struct Reaction {
        std::vector<BrokerEvent> events;
        // TWS refused the id as a duplicate: the order to send once more under a fresh id.
        std::optional<SentOrder> send_again;
    };
    Reaction on_update(const tws::OrderUpdate& update);
    // Error 100 from TWS: told once per session, counted always.
    std::optional<BrokerEvent> on_pacing_limit();
    int pacing_limit_hits() const;
    // The orders that went unanswered for kOrderAnswerTimeout by `now`, each told once.
    std::vector<BrokerEvent> overdue(Clock::time_point now);

  private:
    Reaction on_notice(const tws::Notice& notice);

    mutable std::mutex mutex_;
    std::map<int, SentOrder> sent_;  // every order this session sent, by id
    std::set<int> unanswered_;       // of those, the ones TWS has said nothing about yet
    std::set<int> cancels_;          // cancels sent whose outcome is not known yet
    int pacing_hits_ = 0;
};

// The row an order TWS refused or cancelled shows in the order table.
SharedOrder order_row(const SentOrder& sent, std::string_view status);

}  // namespace kestrel::ibkr
