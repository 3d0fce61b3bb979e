// The client against the TWS simulator over loopback: every request the connector relies on,
// at several negotiated versions, and the failure paths TWS produces.

#include <gtest/gtest.h>

#include <future>

#include "client_helpers.hpp"
#include "tws/client.hpp"
#include "tws_sim_process.hpp"

using namespace tws;
using kestrel::testing::TwsSimOptions;
using kestrel::testing::TwsSimProcess;
using namespace std::chrono_literals;

namespace {

using tws::testing::as;
using tws::testing::LogLines;

// Connects with client id as given and default options, apart from the log. The Result is returned
// unchanged so tests can also check failures.
Result<std::shared_ptr<Client>> connect_to(const TwsSimProcess& sim, int client_id,
                                           LogLines* log = nullptr) {
    ConnectOptions options;
    if (log) options.log = log->sink();
    return Client::connect(sim.address(), client_id, options);
}

Contract stock(const std::string& symbol) {
    Contract c;
    c.symbol = symbol;
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

// Items until the end marker; fails the test on a notice, a time-out or the end of the stream.
template <class T>
std::vector<T> until_end(Subscription<T>& sub) {
    // Every read waits up to 10 s. Any read other than an item or End fails the test, reporting
    // its variant index, and the items gathered so far are still returned.
    std::vector<T> items;
    for (;;) {
        auto read = sub.next_for(10s);
        if (auto* item = as<T>(read)) {
            items.push_back(*item);
            continue;
        }
        EXPECT_TRUE(as<End>(read)) << "read kind " << read.index();
        return items;
    }
}

// Skips open orders, notices and statuses for other order ids. The first read that is not an
// OrderUpdate, such as a time-out or Closed, yields nullopt.
std::optional<OrderStatus> next_status(Subscription<OrderUpdate>& stream, int order_id) {
    for (;;) {
        auto read = stream.next_for(10s);
        auto* update = as<OrderUpdate>(read);
        if (!update) return std::nullopt;
        auto* status = std::get_if<OrderStatus>(update);
        if (status && status->order_id == order_id) return *status;
    }
}

void exercise_every_request(Client& client, int version) {
    SCOPED_TRACE("version " + std::to_string(version));
    auto accounts = client.managed_accounts();
    ASSERT_TRUE(accounts.has_value());
    EXPECT_EQ(*accounts, (std::vector<std::string>{"DU1234567", "U7654321"}))
        << "the trailing comma leaves no empty account";

    {
        auto summary = client.req_account_summary("All", "NetLiquidation,$LEDGER:ALL");
        ASSERT_TRUE(summary.has_value());
        auto rows = until_end(*summary);
        bool base_ledger = false;
        for (const auto& r : rows) base_ledger |= r.currency == "BASE";
        EXPECT_TRUE(base_ledger) << "ledger rows come per currency, BASE included";
    }
    {
        auto positions = client.req_positions();
        ASSERT_TRUE(positions.has_value());
        EXPECT_FALSE(until_end(*positions).empty());
    }
    {
        auto orders = client.req_all_open_orders();
        ASSERT_TRUE(orders.has_value());
        for (const auto& update : until_end(*orders)) {
            if (auto* open = std::get_if<OpenOrder>(&update)) {
                EXPECT_FALSE(open->order.account.empty());
            }
        }
        // Once End has come, the open-orders subscription reports Closed within a second.
        EXPECT_TRUE(as<Closed>(orders->next_for(1s)));
    }
    {
        auto pnl = client.req_pnl("DU1234567");
        ASSERT_TRUE(pnl.has_value());
        EXPECT_TRUE(as<PnlUpdate>(pnl->next_for(10s)));
    }
    {
        auto search = client.req_matching_symbols("AAP");
        ASSERT_TRUE(search.has_value());
        auto found = until_end(*search);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].contract.symbol, "AAPL");
    }
    {
        auto details = client.req_contract_details(stock("AAPL"));
        ASSERT_TRUE(details.has_value());
        auto records = until_end(*details);
        // AAPL resolves to exactly one record with con_id 265598, a positive min_tick and a long
        // name.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].contract.con_id, 265598);
        EXPECT_GT(records[0].min_tick, 0.0);
        EXPECT_FALSE(records[0].long_name.empty());

        auto unknown = client.req_contract_details(stock("NOSUCHSYM"));
        ASSERT_TRUE(unknown.has_value());
        auto read = unknown->next_for(10s);
        ASSERT_TRUE(as<Notice>(read)) << "error 200 comes instead of the end marker";
        EXPECT_EQ(as<Notice>(read)->code, 200);
    }
    {
        auto data = client.req_market_data(stock("AAPL"));
        ASSERT_TRUE(data.has_value());
        bool type = false, price = false, size = false;
        // Reads up to 20 ticks until a type, a price and a size have each been seen. Any read that
        // is not MarketData fails at once.
        for (int i = 0; i < 20 && !(type && price && size); ++i) {
            auto read = data->next_for(10s);
            auto* tick = as<MarketData>(read);
            ASSERT_TRUE(tick);
            type |= std::holds_alternative<MarketDataType>(*tick);
            price |= std::holds_alternative<TickPrice>(*tick);
            size |= std::holds_alternative<TickSize>(*tick);
        }
        EXPECT_TRUE(type && price && size);
    }

    // The stream is taken before the order is placed, so the Submitted status cannot be missed.
    auto stream = client.order_updates();
    int id = client.next_order_id();
    Order order;
    order.action = "BUY";
    order.total_quantity = 10;
    order.order_type = "LMT";
    order.lmt_price = 1.0;  // far below the market: it rests
    order.tif = "DAY";
    order.account = "DU1234567";
    ASSERT_TRUE(client.place_order(id, stock("AAPL"), order).has_value());
    auto submitted = next_status(stream, id);
    ASSERT_TRUE(submitted.has_value());
    EXPECT_EQ(submitted->status, "Submitted");

    auto cancel = client.cancel_order(id);
    ASSERT_TRUE(cancel.has_value());
    std::string last_status;
    for (const auto& update : until_end(*cancel)) {
        if (auto* s = std::get_if<OrderStatus>(&update)) last_status = s->status;
    }
    EXPECT_EQ(last_status, "Cancelled");

    // Cancelling the already cancelled order again must end with notice 10148 as the last answer
    // before End.
    auto again = client.cancel_order(id);
    ASSERT_TRUE(again.has_value());
    auto answers = until_end(*again);
    ASSERT_FALSE(answers.empty());
    auto* notice = std::get_if<Notice>(&answers.back());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->code, 10148) << "an order no longer working cannot be cancelled";
}

TEST(ClientSim, EveryRequestAtSeveralVersions) {
    for (int version : {151, 163, 176, 187, 193}) {
        TwsSimProcess sim(TwsSimOptions::at_version(version));
        LogLines log;
        auto client = connect_to(sim, 7, &log);
        ASSERT_TRUE(client.has_value()) << client.error().text;
        EXPECT_EQ((*client)->server_version(), version);
        exercise_every_request(**client, version);
        // Each of these notice codes from the simulator must appear in the client's log as "TWS
        // notice <code>".
        for (const char* code : {"2104", "2106", "2158"}) {
            EXPECT_TRUE(log.has(std::string("TWS notice ") + code)) << code << " at " << version;
        }
        EXPECT_FALSE(log.has("skipped")) << "every message decoded at " << version;
        EXPECT_FALSE(log.has("more fields than expected")) << version;
        // The client is reset before the simulator's recorded requests are read. Every recorded
        // request must lack an "error" key.
        client->reset();
        for (const auto& request : sim.requests()) {
            EXPECT_FALSE(request.contains("error"))
                << version << ": the simulator could not decode " << request.dump();
        }
    }
}

TEST(ClientSim, ThirdLiveAccountSummaryGets322) {
    TwsSimProcess sim;
    auto client = connect_to(sim, 7);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    auto first = (*client)->req_account_summary("All", "NetLiquidation");
    auto second = (*client)->req_account_summary("All", "NetLiquidation");
    ASSERT_TRUE(first && second);
    until_end(*first);
    until_end(*second);
    // With two summaries still live, the third is refused with 322.
    auto third = (*client)->req_account_summary("All", "NetLiquidation");
    ASSERT_TRUE(third.has_value());
    auto read = third->next_for(10s);
    ASSERT_TRUE(as<Notice>(read));
    EXPECT_EQ(as<Notice>(read)->code, 322);

    // Cancelling one after its end marker frees a slot.
    first->cancel();
    // Waits until the simulator has recorded the cancel, so the fourth request cannot arrive ahead
    // of it.
    sim.wait_for("cancelAccountSummary", 1);
    auto fourth = (*client)->req_account_summary("All", "NetLiquidation");
    ASSERT_TRUE(fourth.has_value());
    EXPECT_FALSE(until_end(*fourth).empty());
}

TEST(ClientSim, CancelledSubscriptionSendsItsCancel) {
    TwsSimProcess sim;
    auto client = connect_to(sim, 7);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    auto data = (*client)->req_market_data(stock("AAPL"));
    ASSERT_TRUE(data.has_value());
    // The first tick shows the request has reached the simulator before it is cancelled.
    EXPECT_TRUE(as<MarketData>(data->next_for(10s)));
    int id = data->request_id();
    data->cancel();
    EXPECT_TRUE(as<Closed>(data->try_next()));
    auto cancels = sim.wait_for("cancelMktData", 1);
    ASSERT_EQ(cancels.size(), 1u);
    // The cancel's tickerId field equals the subscription's request id.
    EXPECT_EQ(cancels[0].at("fields").at("tickerId"), std::to_string(id));
}

TEST(ClientSim, DuplicateClientIdIsRefused) {
    TwsSimProcess sim;
    auto first = connect_to(sim, 7);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    // The second connect reuses id 7 while the first connection is still open.
    auto second = connect_to(sim, 7);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().text.find("connection reset"), std::string::npos)
        << second.error().text;
    EXPECT_NE(second.error().text.find("326"), std::string::npos) << second.error().text;
}

TEST(ClientSim, ConnectFaults) {
    TwsSimProcess sim(TwsSimOptions::with_faults({"close-handshake"}));
    auto closed = connect_to(sim, 7);
    ASSERT_FALSE(closed.has_value());
    EXPECT_NE(closed.error().text.find("connection reset"), std::string::npos)
        << closed.error().text;

    // Each faults call names the faults to switch on and the fault from the previous step to
    // switch off, so each connect meets exactly one fault.
    sim.faults({"refuse-connections"}, {"close-handshake"});
    auto refused = connect_to(sim, 7);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text.find("Connection refused"), std::string::npos)
        << refused.error().text;

    sim.faults({"no-accounts"}, {"refuse-connections"});
    auto empty = connect_to(sim, 7);
    ASSERT_TRUE(empty.has_value()) << empty.error().text;
    auto accounts = (*empty)->managed_accounts();
    ASSERT_TRUE(accounts.has_value());
    // With no accounts, the connect still succeeds and managed_accounts yields an empty list.
    EXPECT_TRUE(accounts->empty());
}

TEST(ClientSim, ReaderEndsCleanlyWhenTheConnectionDrops) {
    TwsSimProcess sim;
    LogLines log;
    auto client = connect_to(sim, 7, &log);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    auto stream = (*client)->order_updates();
    auto pnl = (*client)->req_pnl("DU1234567");
    ASSERT_TRUE(pnl.has_value());
    // Skips order updates and returns the first read of any other kind.
    auto blocked = std::async(std::launch::async, [&] {
        for (;;) {
            auto read = stream.next();
            if (!as<OrderUpdate>(read)) return read;
        }
    });
    sim.drop_connections();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(as<Closed>(blocked.get()));
    // The P&L subscription may still hand out buffered updates before it reports Closed.
    for (;;) {
        auto read = pnl->next_for(10s);
        if (as<PnlUpdate>(read)) continue;
        EXPECT_TRUE(as<Closed>(read));
        break;
    }
    EXPECT_FALSE((*client)->is_connected());
    EXPECT_TRUE(log.has("TWS closed the connection"));
}

}  // namespace
