/*
 * Turns TWS position rows and open-order reports into the broker-neutral Position and Order
 * records. try_fetch_positions and fetch_open_orders each make one request and read its answers
 * through read_answers, filtering or pairing rows as they arrive, and fetch_positions turns a
 * failure into an empty list. The session thread's positions poll uses the same row filter and
 * converter while it reads rows without waiting.
 */
#include "snapshots.hpp"

#include <cmath>
#include <unordered_map>

#include "answers.hpp"
#include "kestrel/debug.hpp"
#include "translate.hpp"

namespace kestrel::ibkr {

bool shows_position(const tws::PositionRow& row, const std::string& account_id) {
    // An exact zero is treated as flat and hidden, and rows of other accounts are dropped.
    return row.account == account_id && row.position != 0.0;
}

Position position_from_ibkr(const tws::PositionRow& row) {
    const std::string contract_id = std::to_string(row.contract.con_id);
    Position p;
    // The uid joins account and contract id, so account "U1" with con_id 42 gives "U1-42", and one
    // contract held in two accounts stays distinct.
    p.uid = row.account + "-" + contract_id;
    p.accountId = row.account;
    p.symbol = row.contract.symbol;
    p.positionKey = PositionKey{contract_id, row.contract.symbol};
    p.quantity = row.position;
    // The absolute size is used, so a short of -10 at an average of 5.0 gives a cost of 50.0, the
    // same as a long of 10.
    p.cost = std::abs(row.position) * row.avg_cost;
    p.costBasis = row.avg_cost;
    return p;
}

std::optional<std::vector<Position>> try_fetch_positions(tws::Client& client,
                                                         const std::string& account_id) {
    auto rows = client.req_positions();
    if (!rows) {
        warn_line("[ibkr] failed to fetch positions: {}", rows.error().text);
        return std::nullopt;
    }
    std::vector<Position> positions;
    auto outcome = read_answers(*rows, [&](const tws::PositionRow& row) {
        if (shows_position(row, account_id)) positions.push_back(position_from_ibkr(row));
        return true;
    });
    // Cancelled on every outcome, before the outcome is checked.
    rows->cancel();
    // Only a time-out or a failure yields nothing; any other end returns the rows collected, which
    // may be none.
    if (outcome.end == AnswerEnd::TimedOut || outcome.end == AnswerEnd::Failed) {
        warn_line("[ibkr] failed to fetch positions: {}", outcome.error);
        return std::nullopt;
    }
    return positions;
}

std::vector<Position> fetch_positions(tws::Client& client, const std::string& account_id) {
    return try_fetch_positions(client, account_id).value_or(std::vector<Position>{});
}

SharedOrder order_from_ibkr(const tws::OpenOrder& open_order,
                            const std::optional<tws::OrderStatus>& status) {
    const tws::Order& o = open_order.order;
    const std::string id = std::to_string(o.order_id);
    // Filled where it will live, so the record is never moved afterwards.
    auto built = std::make_shared<Order>();
    Order& order = *built;
    order.account = o.account;
    order.orderId = id;
    order.orderChainId = id;
    order.instrument = open_order.contract.symbol;
    order.side = side_from_ibkr(o.action);
    order.type = order_type_from_ibkr(o.order_type);
    order.tif = time_in_force_from_ibkr(o.tif);
    order.timeInForce = order.tif;
    // The latest order status, when one arrived before this order's report, takes precedence over
    // the state carried in the report.
    order.status = normalize_order_status(status ? status->status : open_order.state.status);
    order.quantity = o.total_quantity;
    if (o.lmt_price) order.limitPrice = reported_limit_price(*o.lmt_price, o.order_type);
    if (status) {
        order.filledQuantity = status->filled;
        order.remainingQuantity = status->remaining;
        if (status->avg_fill_price > 0.0) order.averagePrice = status->avg_fill_price;
    }
    return SharedOrder(std::move(built));
}

std::vector<SharedOrder> fetch_open_orders(tws::Client& client) {
    auto reports = client.req_all_open_orders();
    if (!reports) {
        warn_line("[ibkr] failed to fetch open orders: {}", reports.error().text);
        return {};
    }
    std::unordered_map<int, tws::OrderStatus> statuses;
    std::vector<SharedOrder> orders;
    auto outcome = read_answers(*reports, [&](const tws::OrderUpdate& update) {
        if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
            // Later statuses of the same order replace earlier ones; an order is paired only with
            // a status that came before its open-order report.
            statuses.insert_or_assign(status->order_id, *status);
        } else if (auto* open = std::get_if<tws::OpenOrder>(&update)) {
            auto known = statuses.find(open->order.order_id);
            orders.push_back(order_from_ibkr(
                *open, known == statuses.end() ? std::nullopt
                                               : std::optional<tws::OrderStatus>(known->second)));
        }
        return true;
    });
    // Unlike the positions fetch, a time-out or failure still returns the orders read so far,
    // after a warning.
    if (outcome.end == AnswerEnd::TimedOut || outcome.end == AnswerEnd::Failed) {
        warn_line("[ibkr] failed to fetch open orders: {}", outcome.error);
    }
    return orders;
}

}  // namespace kestrel::ibkr
