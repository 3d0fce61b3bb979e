#include "order_stream.hpp"

#include <thread>
#include <unordered_map>

#include "kestrel/debug.hpp"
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

// TWS refused the order's id as a duplicate: once more under the id TWS gives now.
std::vector<BrokerEvent> send_again(IbkrHandle& handle, SentOrder order) {
    const int refused = order.order.order_id;
    auto client = handle.client();
    if (!client) return {BrokerNoticeEvent{"Order not sent: duplicate order id"}};
    auto fresh = (*client)->fresh_order_id();
    if (!fresh) {
        warn_line("[ibkr] no fresh order id after 103 on {}: {}", refused, fresh.error().text);
        return {BrokerNoticeEvent{"Order not sent: duplicate order id"}};
    }
    order.order.order_id = *fresh;
    if (auto sent = handle.send_order(**client, std::move(order)); !sent) {
        return {BrokerNoticeEvent{"Order not sent: duplicate order id"}};
    }
    warn_line("[ibkr] order {} refused as a duplicate id, sent again as {}", refused, *fresh);
    return {};
}

bool send_all(const Sender<BrokerEvent>& events, std::vector<BrokerEvent> told) {
    for (BrokerEvent& event : told)
        if (!events.send(std::move(event))) return false;
    return true;
}

}  // namespace

void stream_order_updates(tws::Subscription<tws::OrderUpdate>& updates, IbkrHandle& handle,
                          const Sender<BrokerEvent>& events, const std::atomic<bool>& shutdown) {
    OrderPairing pairing;
    OrderWatch& watch = handle.order_watch();
    while (!shutdown.load()) {
        if (!send_all(events, watch.overdue(OrderWatch::Clock::now()))) return;
        auto read = updates.next_for(kOrderStreamIdle);
        auto* update = std::get_if<tws::OrderUpdate>(&read);
        if (!update) {
            // A closed stream answers at once; pace it like an idle one until the flag is set.
            if (std::holds_alternative<tws::Closed>(read))
                std::this_thread::sleep_for(kOrderStreamIdle);
            continue;
        }
        auto reaction = watch.on_update(*update);
        if (reaction.send_again)
            for (BrokerEvent& e : send_again(handle, std::move(*reaction.send_again)))
                reaction.events.push_back(std::move(e));
        if (!send_all(events, std::move(reaction.events))) return;
        const std::string account_id = handle.account_id();
        auto order = pairing.take(*update);
        if (!order) continue;
        if (!events.send(OrdersEvent{account_id, {std::move(*order)}})) return;
    }
}

}  // namespace kestrel::ibkr
