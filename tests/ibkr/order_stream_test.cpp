// The order stream's pairing of open-order and status reports, fed through a subscription queue
// the way the client's reader thread fills it.
#include "../../core/src/ibkr/order_stream.hpp"

#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

// open_order builds an open-order report for 100 AAPL in account DU1, DAY, so each test varies
// only the id, side, type, limit price and the state TWS reports.
tws::OpenOrder open_order(int id, std::string action, std::string type, double limit,
                          std::string state) {
    tws::OpenOrder o;
    o.contract.symbol = "AAPL";
    o.order.order_id = id;
    o.order.account = "DU1";
    o.order.action = std::move(action);
    o.order.order_type = std::move(type);
    o.order.lmt_price = limit;
    o.order.total_quantity = 100;
    o.order.tif = "DAY";
    o.state.status = std::move(state);
    return o;
}

// status builds a status report with only the id, status text, filled, remaining and average price
// set; everything else keeps its default.
tws::OrderStatus status(int id, std::string text, double filled, double remaining, double avg) {
    tws::OrderStatus s;
    s.order_id = id;
    s.status = std::move(text);
    s.filled = filled;
    s.remaining = remaining;
    s.avg_fill_price = avg;
    return s;
}

// The stream as the session thread reads it: every read takes what was pushed so far.
struct Stream {
    // The queue is shared with the subscription below, so whatever push adds is exactly what the
    // next drain reads.
    std::shared_ptr<tws::detail::Queue<tws::OrderUpdate>> queue =
        std::make_shared<tws::detail::Queue<tws::OrderUpdate>>();
    OrderStream stream{tws::Subscription<tws::OrderUpdate>(queue, -1, nullptr)};
    // The handle's account, DU1 here, is what each event carries as account_id, not the account on
    // the order itself.
    IbkrHandle handle{nullptr, "DU1", std::make_shared<std::atomic<bool>>(false)};
    std::pair<Sender<BrokerEvent>, Receiver<BrokerEvent>> channel = make_channel<BrokerEvent>();

    void push(tws::OrderUpdate update) { queue->push(std::move(update)); }
    // The next event's one order, or nothing when what was pushed made none.
    std::optional<std::pair<std::string, Order>> next() {
        // drain must report true here; try_recv does not wait, so an event shows up only if this
        // drain sent one.
        EXPECT_TRUE(stream.drain(handle, channel.first));
        auto got = channel.second.try_recv();
        auto* event = std::get_if<BrokerEvent>(&got);
        // No event came out of the channel, so what was pushed produced no row.
        if (!event) return std::nullopt;
        // std::get throws if the event is anything other than an OrdersEvent, which fails the
        // test.
        auto& orders = std::get<OrdersEvent>(*event);
        EXPECT_EQ(orders.orders.size(), 1u);
        return std::pair{orders.account_id, *orders.orders.at(0)};
    }
};

TEST(IbkrOrderStream, OpenOrderThenStatus) {
    Stream s;
    // Both reports are queued before the first read, yet they come out as two events: the
    // open-order row first, with PreSubmitted shown as PENDING, then the row updated by the
    // status.
    s.push(open_order(17, "BUY", "LMT", 12.5, "PreSubmitted"));
    s.push(status(17, "Submitted", 0, 100, 0));
    auto first = s.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "DU1");
    EXPECT_EQ(first->second.status, "PENDING");
    EXPECT_EQ(first->second.limitPrice, 12.5);
    // Before any status report the row has no filled quantity at all, rather than zero.
    EXPECT_FALSE(first->second.filledQuantity);
    auto second = s.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->second.status, "WORKING");
    EXPECT_EQ(second->second.filledQuantity, 0.0);
    EXPECT_EQ(second->second.remainingQuantity, 100.0);
    // An average fill price of 0 comes out as no average price, while a filled quantity of 0 is
    // kept as 0.
    EXPECT_FALSE(second->second.averagePrice);
}

TEST(IbkrOrderStream, StatusBeforeOpenOrderWaitsForItAndRepeatsAreNotDropped) {
    Stream s;
    // A status for an order not yet seen is held back; the execution, commission report and
    // code-399 notice after it make no event either.
    s.push(status(18, "Filled", 100, 0, 12.4));
    tws::Execution execution;
    execution.order_id = 18;
    s.push(execution);
    s.push(tws::CommissionReport{});
    s.push(tws::Notice{18, 399, "warning", {}});
    EXPECT_FALSE(s.next()) << "a status alone or an execution made an event";

    // The open order releases the held status: SSHORT is shown as SELL, STP LMT as STOP_LIMIT, and
    // the earlier Filled status, quantity and price are applied.
    s.push(open_order(18, "SSHORT", "STP LMT", 9.0, "Submitted"));
    auto paired = s.next();
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->second.status, "FILLED");
    EXPECT_EQ(paired->second.filledQuantity, 100.0);
    EXPECT_EQ(paired->second.averagePrice, 12.4);
    EXPECT_EQ(paired->second.side, "SELL");
    EXPECT_EQ(paired->second.type, "STOP_LIMIT");

    // The same status again still makes an event, and it equals the paired row.
    s.push(status(18, "Filled", 100, 0, 12.4));
    auto repeated = s.next();
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->second, paired->second);

    // Events carry the handle's account at the time, not the order's.
    ASSERT_TRUE(s.handle.switch_account("U9"));
    // After switching accounts the event's account_id follows the handle (U9), while the order's
    // own account stays DU1.
    s.push(status(18, "Filled", 100, 0, 12.4));
    auto switched = s.next();
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->first, "U9");
    EXPECT_EQ(switched->second.account, "DU1");
}

}  // namespace
}  // namespace kestrel::ibkr::testing
