/*
 * Tracks, under one mutex, the orders this session sent, those TWS has not answered yet, and
 * cancels whose outcome is pending. send_order and cancel_order register entries here before
 * writing, and forget them when the write fails. The order stream feeds every update to on_update.
 * on_update turns TWS notices into trader notices, rejected or cancelled order rows, or a single
 * resend under a fresh id. overdue() reports unanswered orders once kOrderAnswerTimeout has
 * passed.
 */
#include "order_watch.hpp"

#include <fmt/format.h>

#include "kestrel/debug.hpp"
#include "snapshots.hpp"
#include "translate.hpp"
#include "tws_codes.hpp"

namespace kestrel::ibkr {

namespace {

BrokerNoticeEvent notice(std::string text) { return BrokerNoticeEvent{std::move(text)}; }

}  // namespace

// The row has no status report of its own; its status text is the one given. The symbol falls back
// to the conId, so a contract sent by conId alone still shows something.
SharedOrder order_row(const SentOrder& sent, std::string_view status) {
    tws::OpenOrder open{sent.contract, sent.order, {}};
    open.state.status = std::string(status);
    if (open.contract.symbol.empty()) open.contract.symbol = std::to_string(sent.contract.con_id);
    return order_from_ibkr(open, std::nullopt);
}

// Reusing an id replaces the earlier entry.
void OrderWatch::order_sent(SentOrder order) {
    std::lock_guard lock(mutex_);
    const int id = order.order.order_id;
    unanswered_.insert(id);
    sent_.insert_or_assign(id, std::move(order));
}

void OrderWatch::cancel_sent(int order_id) {
    std::lock_guard lock(mutex_);
    cancels_.insert(order_id);
}

void OrderWatch::forget(int order_id) {
    std::lock_guard lock(mutex_);
    unanswered_.erase(order_id);
    sent_.erase(order_id);
}

void OrderWatch::forget_cancel(int order_id) {
    std::lock_guard lock(mutex_);
    cancels_.erase(order_id);
}

// Any status or open-order report counts as TWS's answer. Only Filled or cancelled statuses drop
// the order from sent_ entirely.
OrderWatch::Reaction OrderWatch::on_update(const tws::OrderUpdate& update) {
    if (auto* n = std::get_if<tws::Notice>(&update)) return on_notice(*n);
    int id = 0;
    bool over = false;
    if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
        id = status->order_id;
        // Filled or cancelled, nothing TWS says later can refuse it: a session of thousands of
        // orders keeps only the live ones. (An Inactive order may still get its reason.)
        over = status->status == "Filled" || is_cancelled_status(status->status);
    } else if (auto* open = std::get_if<tws::OpenOrder>(&update)) {
        id = open->order.order_id;
    } else {
        return {};
    }
    std::lock_guard lock(mutex_);
    unanswered_.erase(id);
    if (over) sent_.erase(id);
    return {};
}

// Warnings only mark the order answered. A pacing-limit notice is handled apart from any order.
// For a pending cancel, "already filled", "already gone" or any other refusal becomes a notice and
// stops there. A cancel confirmation falls through to the order's own handling.
OrderWatch::Reaction OrderWatch::on_notice(const tws::Notice& n) {
    if (tws::is_warning_code(n.code)) {
        // A warning about the order is an answer too: TWS has it.
        std::lock_guard lock(mutex_);
        unanswered_.erase(n.id);
        return {};
    }
    const TwsCode code = tws_code(n.code);
    if (code == TwsCode::PacingLimit) {
        Reaction r;
        if (auto told = on_pacing_limit()) r.events.push_back(std::move(*told));
        return r;
    }
    const std::string text = escape_controls(n.text);
    std::lock_guard lock(mutex_);
    // Read before the cancel branches, so a cancel confirmation can tell whether TWS had said
    // anything about the order before.
    const bool was_unanswered = unanswered_.erase(n.id) > 0;
    Reaction r;
    if (cancels_.erase(n.id) > 0) {
        switch (code) {
            case TwsCode::AlreadyFilled:
                r.events.push_back(notice(fmt::format("Order {} already filled", n.id)));
                return r;
            case TwsCode::AlreadyGone:
                r.events.push_back(notice(fmt::format("Order {} already gone", n.id)));
                return r;
            case TwsCode::OrderCancelled:
                break;  // the row follows below when the order is ours
            default:
                r.events.push_back(
                    notice(fmt::format("Cancel of order {} refused: {}", n.id, text)));
                return r;
        }
    }
    auto it = sent_.find(n.id);
    // Ids this session never sent, or has already dropped, produce no event.
    if (it == sent_.end()) return r;  // not an order of this session: logged by the client
    SentOrder& sent = it->second;
    const std::string account = sent.order.account;
    if (code == TwsCode::OrderCancelled) {
        // Its Cancelled status, when TWS sent one, carries the fills: that row stays.
        if (was_unanswered)
            r.events.push_back(OrdersEvent{account, {order_row(sent, "Cancelled")}});
        return r;
    }
    // On the first duplicate-id refusal the entry is moved out and erased. Its replacement is
    // registered under the fresh id when send_order calls order_sent. A refusal of the resent
    // order only produces a notice.
    if (code == TwsCode::DuplicateOrderId && !sent.retried) {
        SentOrder again = std::move(sent);
        sent_.erase(it);
        again.retried = true;
        r.send_again = std::move(again);
        return r;
    }
    if (code == TwsCode::DuplicateOrderId) {
        r.events.push_back(notice("Order not sent: duplicate order id"));
        return r;
    }
    // Any other error is a rejection: the order shows as Inactive, and the reason goes to the
    // trader. The entry stays in sent_.
    r.events.push_back(OrdersEvent{account, {order_row(sent, "Inactive")}});
    r.events.push_back(notice(fmt::format("Order {} rejected: {}", n.id, text)));
    return r;
}

// The post-increment makes only the first hit of the session produce a notice. Every hit is
// counted.
std::optional<BrokerEvent> OrderWatch::on_pacing_limit() {
    std::lock_guard lock(mutex_);
    if (pacing_hits_++ > 0) return std::nullopt;
    return notice("TWS pacing limit hit — requests slowed");
}

int OrderWatch::pacing_limit_hits() const {
    std::lock_guard lock(mutex_);
    return pacing_hits_;
}

// An unanswered id without an entry in sent_ is reported at once. Otherwise the order is reported
// once it has waited kOrderAnswerTimeout: sent at t, it is kept at t+9s and reported at t+10s.
// Erasing the id makes each report happen once.
std::vector<BrokerEvent> OrderWatch::overdue(Clock::time_point now) {
    std::vector<BrokerEvent> told;
    std::lock_guard lock(mutex_);
    for (auto it = unanswered_.begin(); it != unanswered_.end();) {
        auto sent = sent_.find(*it);
        if (sent != sent_.end() && now - sent->second.sent_at < kOrderAnswerTimeout) {
            ++it;
            continue;
        }
        told.push_back(notice(fmt::format("Order {}: no answer from TWS", *it)));
        it = unanswered_.erase(it);
    }
    return told;
}

}  // namespace kestrel::ibkr
