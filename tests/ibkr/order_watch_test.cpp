// What the order watch makes of TWS's answers to the orders and cancels this session sent.
#include "../../core/src/ibkr/order_watch.hpp"

#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

// limit_buy is a 5-share AAPL limit buy at 196.54 in DU1; sent_at defaults to now, and overdue
// measures silence from that time.
SentOrder limit_buy(int id, OrderWatch::Clock::time_point at = OrderWatch::Clock::now()) {
    SentOrder sent;
    sent.contract.symbol = "AAPL";
    sent.order.order_id = id;
    sent.order.account = "DU1";
    sent.order.action = "BUY";
    sent.order.order_type = "LMT";
    sent.order.lmt_price = 196.54;
    sent.order.total_quantity = 5;
    sent.order.tif = "DAY";
    sent.sent_at = at;
    return sent;
}

// notices collects the text of every notice event, in order, ignoring all other events.
std::vector<std::string> notices(const std::vector<BrokerEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& e : events)
        if (auto* n = std::get_if<BrokerNoticeEvent>(&e)) texts.push_back(n->text);
    return texts;
}

// row_statuses flattens order rows into "STATUS id" strings, with a missing field shown as empty;
// it also checks that every row carries DU1.
std::vector<std::string> row_statuses(const std::vector<BrokerEvent>& events) {
    std::vector<std::string> statuses;
    for (const auto& e : events) {
        if (auto* orders = std::get_if<OrdersEvent>(&e)) {
            for (const auto& o : orders->orders) {
                EXPECT_EQ(orders->account_id, "DU1");
                statuses.push_back(o->status.value_or("") + " " + o->orderId.value_or(""));
            }
        }
    }
    return statuses;
}

TEST(IbkrOrderWatch, AnswersToAnOrderOrACancel) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        bool cancel;        // the notice answers a cancel we sent
        bool acknowledged;  // TWS reported the order before the notice
        int code;
        std::string text;
        V rows, told;
    };
    // Traced: 110 and 201 reject the order with a row and a notice, and the control byte in the
    // 201 text comes out escaped; 399 is only a warning; 202 with no report yet gives a CANCELLED
    // row; 202 after our own cancel needs nothing more; 10148, 10147 and 161 answer a cancel with
    // a notice only.
    const Case cases[] = {
        {"off the tick", false, false, 110, "The price does not conform", V{"REJECTED 101"},
         V{"Order 101 rejected: The price does not conform"}},
        {"rejected with a reason, escaped", false, true, 201,
         "Order rejected - reason:no\x1b[2Jmargin", V{"REJECTED 101"},
         V{"Order 101 rejected: Order rejected - reason:no\\x1b[2Jmargin"}},
        {"a warning changes nothing", false, false, 399, "Order message: warning", V{}, V{}},
        {"cancelled before any report", false, false, 202,
         "Order Canceled - reason:", V{"CANCELLED 101"}, V{}},
        {"cancelled after its status", true, true, 202, "Order Canceled - reason:", V{}, V{}},
        {"cancel finds it filled", true, true, 10148, "cannot be cancelled, state: Filled", V{},
         V{"Order 101 already filled"}},
        {"cancel finds it gone", true, true, 10147, "not found", V{}, V{"Order 101 already gone"}},
        {"cancel refused otherwise", true, true, 161, "not in a cancellable state", V{},
         V{"Cancel of order 101 refused: not in a cancellable state"}},
    };
    // A fresh watch for each case, so no case sees another's orders.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderWatch watch;
        watch.order_sent(limit_buy(101));
        // An acknowledging status report makes no event by itself.
        if (c.acknowledged) {
            tws::OrderStatus status;
            status.order_id = 101;
            status.status = "Submitted";
            // The status is only recorded, so the notice that follows is judged as arriving after
            // a report.
            EXPECT_TRUE(watch.on_update(status).events.empty());
        }
        if (c.cancel) watch.cancel_sent(101);
        auto reaction = watch.on_update(tws::Notice{101, c.code, c.text, {}});
        EXPECT_EQ(row_statuses(reaction.events), c.rows);
        EXPECT_EQ(notices(reaction.events), c.told);
        EXPECT_FALSE(reaction.send_again);
        // Answered one way or the other: never "no answer" as well.
        EXPECT_TRUE(watch.overdue(OrderWatch::Clock::now() + 1h).empty());
    }
}

TEST(IbkrOrderWatch, ADuplicateIdIsSentAgainOnceThenGivenUp) {
    OrderWatch watch;
    watch.order_sent(limit_buy(101));
    // Code 103 is answered with no event, only a copy of the order to send again, marked retried
    // and keeping its price.
    auto first = watch.on_update(tws::Notice{101, 103, "Duplicate order id", {}});
    EXPECT_TRUE(first.events.empty());
    ASSERT_TRUE(first.send_again);
    EXPECT_TRUE(first.send_again->retried);
    EXPECT_EQ(first.send_again->order.lmt_price, 196.54);

    SentOrder again = *first.send_again;
    // The caller gives the resend a new id, 140 here, and registers it with order_sent before TWS
    // can answer it.
    again.order.order_id = 140;
    watch.order_sent(again);
    // A second 103 on the already retried order is given up and reported once instead of being
    // sent a third time.
    auto second = watch.on_update(tws::Notice{140, 103, "Duplicate order id", {}});
    EXPECT_FALSE(second.send_again);
    EXPECT_EQ(notices(second.events),
              std::vector<std::string>{"Order not sent: duplicate order id"});
    // Notices for ids this session never sent are left to the log.
    EXPECT_TRUE(watch.on_update(tws::Notice{7, 201, "rejected", {}}).events.empty());
}

TEST(IbkrOrderWatch, AFilledOrderIsLetGoButAnInactiveOneStillGetsItsReason) {
    OrderWatch watch;
    watch.order_sent(limit_buy(101));
    watch.order_sent(limit_buy(102));
    tws::OrderStatus filled;
    filled.order_id = 101;
    filled.status = "Filled";
    (void)watch.on_update(filled);
    EXPECT_TRUE(watch.on_update(tws::Notice{101, 201, "late", {}}).events.empty());
    tws::OrderStatus inactive;
    inactive.order_id = 102;
    inactive.status = "Inactive";
    (void)watch.on_update(inactive);
    EXPECT_EQ(notices(watch.on_update(tws::Notice{102, 201, "no margin", {}}).events),
              std::vector<std::string>{"Order 102 rejected: no margin"});
}

TEST(IbkrOrderWatch, AnUnansweredOrderIsToldOnceAfterTenSeconds) {
    const auto t0 = OrderWatch::Clock::now();
    OrderWatch watch;
    // Both orders carry the same send time so both deadlines fall together; only 102 is answered,
    // by its open order.
    watch.order_sent(limit_buy(101, t0));
    watch.order_sent(limit_buy(102, t0));
    tws::OpenOrder open;
    open.order.order_id = 102;
    (void)watch.on_update(open);
    EXPECT_TRUE(watch.overdue(t0 + 9s).empty());
    // The deadline is inclusive: 9 s gives nothing, 10 s gives one notice for 101, and 20 s gives
    // nothing, because it is reported only once.
    EXPECT_EQ(notices(watch.overdue(t0 + 10s)),
              std::vector<std::string>{"Order 101: no answer from TWS"});
    EXPECT_TRUE(watch.overdue(t0 + 20s).empty());
}

TEST(IbkrOrderWatch, PacingLimitIsToldOnceAndCounted) {
    OrderWatch watch;
    // Id -1 with code 100 is the pacing limit; the first hit makes a notice.
    EXPECT_EQ(notices(watch.on_update(tws::Notice{-1, 100, "Max rate", {}}).events),
              std::vector<std::string>{"TWS pacing limit hit — requests slowed"});
    // on_pacing_limit after that makes no second notice, yet both hits are counted, giving 2.
    EXPECT_FALSE(watch.on_pacing_limit());
    EXPECT_EQ(watch.pacing_limit_hits(), 2);
}

}  // namespace
}  // namespace kestrel::ibkr::testing
