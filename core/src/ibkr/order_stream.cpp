/*
 * Turns TWS order updates into order events for the trader. OrderStream::drain first reports
 * overdue orders from the handle's OrderWatch. It then reads the queued updates without waiting
 * for more. Each update goes to the watch first, which may resend a duplicate-id order or produce
 * notices, and then to OrderPairing, which joins the latest open-order and status reports of each
 * order id into one order row.
 */
#include "order_stream.hpp"

#include "kestrel/debug.hpp"
#include "snapshots.hpp"

namespace kestrel::ibkr {

// A status that arrives before any open-order report is stored and produces nothing yet. The later
// open-order report is then sent together with it. An open-order report always produces a row,
// with the latest status if one is known.
std::optional<SharedOrder> OrderPairing::take(const tws::OrderUpdate& update) {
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

namespace {

// TWS refused the order's id as a duplicate: once more under the id TWS gives now.
std::vector<BrokerEvent> send_again(IbkrHandle& handle, SentOrder order) {
    // Every failure path gives the same notice to the trader; only a missing fresh id is also
    // logged. Success sends nothing, because the resent order is now watched under its new id.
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

// Stops at the first failed send, since that means nobody receives events any more; the rest are
// dropped.
bool send_all(const Sender<BrokerEvent>& events, std::vector<BrokerEvent> told) {
    for (BrokerEvent& event : told)
        if (!events.send(std::move(event))) return false;
    return true;
}

}  // namespace

// Overdue notices go out before this pass's updates. Reads that are neither updates, Empty nor
// Closed are skipped.
bool OrderStream::drain(IbkrHandle& handle, const Sender<BrokerEvent>& events) {
    OrderWatch& watch = handle.order_watch();
    if (!send_all(events, watch.overdue(OrderWatch::Clock::now()))) return false;
    for (;;) {
        auto read = updates_.try_next();
        auto* update = std::get_if<tws::OrderUpdate>(&read);
        if (!update) {
            if (std::holds_alternative<tws::Empty>(read) ||
                std::holds_alternative<tws::Closed>(read))
                return true;
            continue;
        }
        // The watch sees each update before pairing does, so a duplicate-id retry is queued before
        // the order row is built.
        auto reaction = watch.on_update(*update);
        if (reaction.send_again)
            for (BrokerEvent& e : send_again(handle, std::move(*reaction.send_again)))
                reaction.events.push_back(std::move(e));
        if (!send_all(events, std::move(reaction.events))) return false;
        // The account id is read again for each update, so an account change applies to the next
        // event.
        const std::string account_id = handle.account_id();
        auto order = pairing_.take(*update);
        if (!order) continue;
        if (!events.send(OrdersEvent{account_id, {std::move(*order)}})) return false;
    }
}

}  // namespace kestrel::ibkr
