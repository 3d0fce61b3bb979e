// Orders against the simulated TWS behaving like the real one: closing a position, refusals and
// silence told as such, prices on the tick, cancels that hold nothing up, the pacing limit kept,
// and the client id kept across a reconnect.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

// Prices held still, so limit prices and fills in the simulator stay predictable from run to run.
constexpr const char* kStill = R"({"prices_move": false})";

// still combines the given simulator faults with the still-price scenario.
TwsSimOptions still(std::vector<std::string> faults = {}) {
    TwsSimOptions o = TwsSimOptions::with_faults(std::move(faults));
    o.scenario_json = kStill;
    return o;
}

// order_id_of skips the first six characters of the placed text and reads the integer that
// follows; std::stoi stops at the first non-digit and throws if there is none.
int order_id_of(const std::string& placed) { return std::stoi(placed.substr(6)); }

// Waits for the status-line notice that starts with `prefix`; the full text, or nothing.
std::optional<std::string> told(StartedSession& s, const std::string& prefix,
                                std::chrono::milliseconds limit = 15s) {
    std::optional<std::string> text;
    // Events that do not match are consumed and dropped; the wait ends at the first notice with
    // the prefix, or at limit.
    wait_event(*s.events, limit, [&](const BrokerEvent& e) {
        auto* notice = std::get_if<BrokerNoticeEvent>(&e);
        if (notice && notice->text.starts_with(prefix)) text = notice->text;
        return text.has_value();
    });
    return text;
}

bool row_shows(StartedSession& s, int id, const std::string& status) {
    // row_shows waits up to 15 s for any order row with this id and status, whichever event
    // carries it.
    return wait_event(*s.events, 15s, [&](const BrokerEvent& e) {
        auto* orders = std::get_if<OrdersEvent>(&e);
        if (!orders) return false;
        for (const auto& o : orders->orders)
            if (o->orderId == std::to_string(id) && o->status == status) return true;
        return false;
    });
}

TEST(IbkrOrdersTrust, CloseSendsTheOppositeMarketOrderForTheWholePositionOnItsContract) {
    StartedSession s(still());
    auto positions = s.handle().get_positions();
    ASSERT_TRUE(positions) << positions.error().display();
    std::map<std::string, std::string> codes;
    // Each position is keyed by symbol to its uid, which close_position takes together with the
    // symbol.
    for (const Position& p : *positions) codes[p.symbol.value_or("")] = p.uid.value_or("");
    ASSERT_TRUE(codes.contains("AAPL") && codes.contains("TSLA"));

    EXPECT_EQ(s.handle().close_position(codes["AAPL"], "AAPL"), "Closing AAPL");
    EXPECT_EQ(s.handle().close_position(codes["TSLA"], "TSLA"), "Closing TSLA");
    // Waits until the simulator has recorded two placeOrder requests, in the order they were sent.
    auto placed = s.sim.wait_for("placeOrder", 2);
    ASSERT_EQ(placed.size(), 2u);
    struct Want {
        const char* con_id;
        const char* action;
        double quantity;
    };
    // Expected contract id, side and quantity for each close, in send order: AAPL first, then
    // TSLA.
    const Want wanted[] = {{"265598", "SELL", 100}, {"76792991", "BUY", 20}};
    for (size_t i = 0; i < 2; ++i) {
        const auto& f = placed[i]["fields"];
        EXPECT_EQ(f["conId"], wanted[i].con_id);
        EXPECT_EQ(f["action"], wanted[i].action);
        // The quantity arrives as text and is compared as a number, so "100" and "100.0" both
        // pass.
        EXPECT_EQ(std::stod(f["totalQuantity"].get<std::string>()), wanted[i].quantity);
        EXPECT_EQ(f["orderType"], "MKT");
        EXPECT_EQ(f["tif"], "DAY");
        EXPECT_EQ(f["account"], "DU1234567");
    }
    // The market order fills and the position is gone.
    ASSERT_TRUE(
        row_shows(s, std::stoi(placed[0]["fields"]["orderId"].get<std::string>()), "FILLED"));

    // A flat position (MSFT is 0 in the book) sends nothing.
    auto flat = s.handle().close_position("DU1234567-272093", "MSFT");
    // A zero position is refused locally with this exact error.
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error(), Error::rejected("No open position in MSFT"));
    // Still two requests: the refused close never reached TWS.
    EXPECT_EQ(s.sim.requests_named("placeOrder").size(), 2u);
}

TEST(IbkrOrdersTrust, AnOrderAnsweredOnlyWithAnErrorShowsRefusedWithTheReason) {
    struct Case {
        const char* fault;
        const char* told;  // after "Order {id} " or in full
        bool rejected_row;
        size_t sent;
    };
    // Each fault makes the simulator answer the order with that error code. told is the expected
    // text after "Order {id} ", or the whole text when there is no rejected row; sent counts the
    // placeOrder requests expected.
    const Case cases[] = {
        {"order-error-110",
         "rejected: The price does not conform to the minimum price variation for this contract.",
         true, 1},
        {"order-error-201", "rejected: Order rejected - reason:The simulator refuses this order",
         true, 1},
        {"order-error-103", "Order not sent: duplicate order id", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        StartedSession s(still({c.fault}));
        auto placed = s.handle().place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});
        ASSERT_TRUE(placed) << placed.error().display();
        const int id = order_id_of(*placed);
        // For a rejected order the expected notice is "Order {id} " followed by told; otherwise it
        // is told itself.
        const std::string expected =
            c.rejected_row ? fmt::format("Order {} {}", id, c.told) : std::string(c.told);
        if (c.rejected_row) {
            EXPECT_TRUE(row_shows(s, id, "REJECTED"));
        }
        EXPECT_EQ(told(s, c.rejected_row ? fmt::format("Order {}", id) : "Order not sent"),
                  expected);
        auto sent = s.sim.requests_named("placeOrder");
        ASSERT_EQ(sent.size(), c.sent);
        // A duplicate id is sent once more: one reqIds for a new id, the same price, and a
        // different order id.
        if (c.sent == 2) {
            EXPECT_EQ(s.sim.requests_named("reqIds").size(), 1u);
            EXPECT_NE(sent[1]["fields"]["orderId"], sent[0]["fields"]["orderId"]);
            EXPECT_EQ(sent[1]["fields"]["lmtPrice"], sent[0]["fields"]["lmtPrice"]);
        }
    }
}

TEST(IbkrOrdersTrust, LimitPricesGoOutOnTheTickWithoutBinaryNoise) {
    StartedSession s(still());
    // Each price goes out rounded to the contract's tick and without float noise: 189.49 + 0.05 as
    // "189.54", 0.1 + 0.2 as "0.3", 12.345678 as "12.35".
    const std::pair<double, const char*> cases[] = {
        {196.54000000000002, "196.54"},
        {189.49 + 0.05, "189.54"},
        {0.1 + 0.2, "0.3"},
        {12.345678, "12.35"},
    };
    for (const auto& [price, text] : cases) {
        ASSERT_TRUE(s.handle().place_order("AAPL", "BUY", 1, "LIMIT", price, "DAY", {}, {}));
    }
    // The simulator records the requests in send order, so sent[i] matches cases[i].
    auto sent = s.sim.wait_for("placeOrder", std::size(cases));
    ASSERT_EQ(sent.size(), std::size(cases));
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i]["fields"]["lmtPrice"], cases[i].second);
    // The tick came from the contract details, asked once for the symbol.
    EXPECT_EQ(s.sim.requests_named("reqContractDetails").size(), 1u);

    // An infinite price is refused before anything is sent: an error starting "Order not sent:
    // price ", no notice from TWS within 1 s, and no extra placeOrder.
    auto refused = s.handle().place_order("AAPL", "BUY", 1, "LIMIT",
                                          std::numeric_limits<double>::infinity(), "DAY", {}, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("Order not sent: price ")) << refused.error().text;
    EXPECT_FALSE(told(s, "Order ", 1s)) << "no refusal came back from TWS";
    EXPECT_EQ(s.sim.requests_named("placeOrder").size(), std::size(cases));
}

TEST(IbkrOrdersTrust, ACancelTwsNeverAnswersHoldsUpNoOrder) {
    // With silent-cancels the simulator never answers a cancel; the later SELL must still be sent.
    StartedSession s(still({"silent-cancels"}));
    auto resting = s.handle().place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});
    ASSERT_TRUE(resting);
    const int id = order_id_of(*resting);
    // cancel_order returns as soon as the cancel is sent, without waiting for an answer.
    EXPECT_EQ(s.handle().cancel_order("", std::to_string(id)),
              fmt::format("Order {} cancel sent", id));
    ASSERT_TRUE(s.handle().place_order("AAPL", "SELL", 1, "LIMIT", 250.0, "DAY", {}, {}));
    auto sent = s.sim.wait_for("placeOrder", 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["fields"]["action"], "SELL");
}

TEST(IbkrOrdersTrust, AnOrderGoesOutBesideARefreshTwsNeverAnswers) {
    StartedSession s(still());
    s.sim.faults({"silent-snapshots"}, {});
    // asked counts the reqAllOpenOrders already made plus the one the refresh below will add.
    const size_t asked = s.sim.requests_named("reqAllOpenOrders").size() + 1;
    // The refresh runs on its own thread and stays blocked, because silent-snapshots leaves it
    // unanswered.
    auto refresh = std::async(std::launch::async, [&] { return s.handle().get_orders(); });
    ASSERT_EQ(s.sim.wait_for("reqAllOpenOrders", asked).size(), asked);
    ASSERT_TRUE(s.handle().place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {}));
    EXPECT_EQ(s.sim.wait_for("placeOrder").size(), 1u);
    // The order was sent while the refresh was still pending, so the order did not wait for it.
    EXPECT_EQ(refresh.wait_for(0s), std::future_status::timeout)
        << "the order waited for the refresh";
    // The refresh ends with the link instead of holding a disconnect up to its time-out.
    s.handle().disconnect();
    // The refresh must finish within 3 s of the disconnect.
    EXPECT_EQ(refresh.wait_for(3s), std::future_status::ready);
}

TEST(IbkrOrdersTrust, CancelOutcomesAreToldAndTwsSilenceAfterTenSeconds) {
    StartedSession s(still());
    auto placed = s.handle().place_order("AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {});
    ASSERT_TRUE(placed);
    const int id = order_id_of(*placed);
    ASSERT_TRUE(row_shows(s, id, "FILLED"));
    // The market order has already filled, so the cancel is answered with an "already filled"
    // notice; id 99999 was never placed and comes back as "already gone".
    ASSERT_TRUE(s.handle().cancel_order("", std::to_string(id)));
    EXPECT_EQ(told(s, "Order "), fmt::format("Order {} already filled", id));
    ASSERT_TRUE(s.handle().cancel_order("", "99999"));
    EXPECT_EQ(told(s, "Order "), "Order 99999 already gone");

    // A market order goes out at once (a limit order would first wait for the tick size); the
    // order's own 10 s come before the connection's 15 s of silence.
    s.sim.faults({"silence"});
    auto unheard = s.handle().place_order("AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {});
    ASSERT_TRUE(unheard);
    EXPECT_EQ(told(s, "Order ", 20s),
              fmt::format("Order {}: no answer from TWS", order_id_of(*unheard)));
    // After the order's notice, the connection itself is reported lost for silence.
    EXPECT_TRUE(wait_event(*s.events, 20s, [](const BrokerEvent& e) {
        auto* lost = std::get_if<ConnectionLostEvent>(&e);
        return lost && lost->reason == "TWS stopped answering";
    }));
}

TEST(IbkrOrdersTrust, AReconnectKeepsTheClientIdSoEarlierOrdersStillCancel) {
    // One simulator serves both connections, so the second connection sees the order placed in the
    // first.
    TwsSimProcess sim(still());
    int id = 0;
    int client_id = 0;
    {
        auto first = connect(sim_config(sim.address()));
        ASSERT_TRUE(first) << first.error().display();
        // The client id the simulator recorded for the first session, which the reconnect must
        // reuse.
        client_id = sim.sessions().at(0).at("client_id");
        auto placed = first->handle->place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});
        ASSERT_TRUE(placed);
        id = order_id_of(*placed);
        first->handle->disconnect();
    }
    auto second = connect(sim_config(sim.address()));
    ASSERT_TRUE(second) << second.error().display();
    auto sessions = sim.sessions();
    // Only one session is listed after the reconnect, because the first was disconnected.
    ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
    EXPECT_EQ(sessions.at(0).at("client_id"), client_id);
    auto started = std::move(*second->streamer).start();
    ASSERT_TRUE(started);
    ASSERT_TRUE(second->handle->cancel_order("", std::to_string(id)));
    // Any notice fails the test, since the cancel is expected to go through; the wait ends at the
    // CANCELLED row for the earlier id.
    EXPECT_TRUE(wait_event(started->events, 15s, [&](const BrokerEvent& e) {
        auto* orders = std::get_if<OrdersEvent>(&e);
        EXPECT_FALSE(std::holds_alternative<BrokerNoticeEvent>(e))
            << std::get<BrokerNoticeEvent>(e).text;
        return orders && orders->orders.at(0)->orderId == std::to_string(id) &&
               orders->orders.at(0)->status == "CANCELLED";
    }));
    second->handle->disconnect();
}

TEST(IbkrOrdersTrust, ABurstOfSelectionsAndOrdersKeepsThePacingLimitAndTheOrder) {
    StartedSession s(still());
    const std::vector<std::string> symbols{"AAPL", "AMD", "AMZN", "MSFT", "SPY", "TSLA"};
    // 50 quote subscriptions cycle through six symbols on another thread while 100 orders are
    // placed on this one.
    std::thread scroll([&] {
        for (int i = 0; i < 50; ++i) (void)s.handle().subscribe_quotes({symbols[i % 6]});
    });
    std::vector<int> ids;
    for (int i = 0; i < 100; ++i) {
        auto placed = s.handle().place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});
        ASSERT_TRUE(placed) << placed.error().display();
        ids.push_back(order_id_of(*placed));
    }
    scroll.join();
    // Up to 30 s for all 100 orders, since pacing spreads the requests out.
    auto placed = s.sim.wait_for("placeOrder", 100, 30s);
    ASSERT_EQ(placed.size(), 100u);
    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ(placed[i]["fields"]["orderId"], std::to_string(ids[i]));
    const size_t peak = s.sim.busiest_second();
    // No second carried more than 50 requests, and the simulator counted no pacing errors.
    EXPECT_LE(peak, 50u);
    EXPECT_EQ(s.sim.sessions().at(0).at("pacing_errors"), 0);
}

TEST(IbkrOrdersTrust, TheAccountSummaryIsAskedOnceNotOnEveryPnlUpdate) {
    TwsSimOptions o;
    // P&L updates every 50 ms, so 20 metrics events come well within 10 s.
    o.scenario_json = R"({"prices_move": false, "pnl_ms": 50})";
    StartedSession s(o);
    int metrics = 0;
    wait_event(*s.events, 10s, [&](const BrokerEvent& e) {
        metrics += std::holds_alternative<MetricsEvent>(e);
        return metrics >= 20;
    });
    ASSERT_GE(metrics, 20);
    // Over those 20 updates the account summary was requested exactly once and never cancelled.
    EXPECT_EQ(s.sim.requests_named("reqAccountSummary").size(), 1u);
    EXPECT_TRUE(s.sim.requests_named("cancelAccountSummary").empty());
}

}  // namespace
}  // namespace kestrel::ibkr::testing
