#include "order_stream.hpp"

#include <thread>
#include <unordered_map>

#include "snapshots.hpp"

namespace kestrel::ibkr {

namespace {

class OrderPairing {
  public:
    // The order to send for this update, if it makes one.
    std::optional<SharedOrder> take(const tws::OrderUpdate& update) {
        if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
            latest_status_.insert_or_assign(status->order_id, *status);
            auto open = latest_open_.find(status->order_id);
            if (open == latest_open_.end()) return std::nullopt;
            return order_from_ibkr(open->second, *status);
        }
        if (auto* open = std::get_if<tws::OpenOrder>(&update)) {
            const int id = open->order.order_id;
            latest_open_.insert_or_assign(id, *open);
            auto status = latest_status_.find(id);
            return order_from_ibkr(*open, status == latest_status_.end()
                                              ? std::nullopt
                                              : std::optional<tws::OrderStatus>(status->second));
        }
        return std::nullopt;  // executions, commissions and notices change no order
    }

  private:
    std::unordered_map<int, tws::OrderStatus> latest_status_;
    std::unordered_map<int, tws::OpenOrder> latest_open_;
};

}  // namespace

void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, const IbkrHandle& handle,
                          const Sender<BrokerEvent>& events, const std::atomic<bool>& shutdown) {
    OrderPairing pairing;
    while (!shutdown.load()) {
        auto read = updates.next_for(kOrderStreamIdle);
        auto* update = std::get_if<tws::OrderUpdate>(&read);
        if (!update) {
            // A closed stream answers at once; pace it like an idle one until the flag is set.
            if (std::holds_alternative<tws::Closed>(read))
                std::this_thread::sleep_for(kOrderStreamIdle);
            continue;
        }
        const std::string account_id = handle.account_id();
        auto order = pairing.take(*update);
        if (!order) continue;
        if (!events.send(OrdersEvent{account_id, {std::move(*order)}})) return;
    }
}

}  // namespace kestrel::ibkr
