// connect against the simulated TWS over real sockets: client ids, failure texts, account choice,
// the live-account guard, the snapshots as the session's first state, and disconnect.
#include <chrono>
#include <cmath>
#include <thread>

#include "ibkr_helpers.hpp"

namespace kestrel::ibkr::testing {
namespace {

// Drives connect against the simulated TWS over real sockets and checks the session it returns.
// Each test starts its own TwsSimProcess, builds a Config with sim_config, and then asserts on two
// things: the returned BrokerSession, and the requests the simulator logged, such as startApi and
// reqPnL, read through wait_for and requests_named. client_id_in pulls the number after
// "client_id=" out of an error text, or gives -1 when the marker is absent. std::stoi stops at the
// first non-digit, so "(client_id=2001)" yields 2001. Sessions are disconnected explicitly before
// each test ends.
int client_id_in(const std::string& text) {
    auto at = text.find("client_id=");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 10));
}

// A connect to a dead port still reports the client id it tried, so with no id configured the
// default shows up in the failure text and is pinned at 2001.
TEST(IbkrConnect, AConnectKeepsTheClientIdAndStepsOnlyWhileItIsInUse) {
    TwsSimProcess sim;
    Config refused = sim_config("127.0.0.1:" + std::to_string(dead_port()));
    auto first = connect(refused);
    ASSERT_FALSE(first);
    // A -1 here means the failure text lacked the marker; the assertion then fails and prints the
    // text.
    const int base = client_id_in(first.error().text);
    ASSERT_EQ(base, 2001) << first.error().text;

    // The first connection still holds the id: the second is told 326 and takes the next.
    auto second = connect(sim_config(sim.address()));
    ASSERT_TRUE(second) << second.error().display();
    auto third = connect(sim_config(sim.address()));
    ASSERT_TRUE(third) << third.error().display();
    // Three startApi requests come from two sessions: the third session first asks for base, which
    // the second still holds, and then retries with base+1.
    auto starts = sim.wait_for("startApi", 3);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0]["fields"]["clientId"], std::to_string(base));
    EXPECT_EQ(starts[1]["fields"]["clientId"], std::to_string(base));
    EXPECT_EQ(starts[2]["fields"]["clientId"], std::to_string(base + 1));
    // With both sessions gone, base is free again, so the fourth connect's base+1 below can only
    // come from a remembered id.
    ib(*second).disconnect();
    ib(*third).disconnect();

    // A reconnect asks for the id the last connection had.
    auto fourth = connect(sim_config(sim.address()));
    ASSERT_TRUE(fourth) << fourth.error().display();
    EXPECT_EQ(sim.wait_for("startApi", 4).at(3)["fields"]["clientId"], std::to_string(base + 1));
    ib(*fourth).disconnect();

    // Another configured id starts from itself.
    Config seven = sim_config(sim.address());
    // A configured id that differs from the last one used replaces it as the starting point.
    seven.broker.client_id = 7;
    auto fifth = connect(seven);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(sim.wait_for("startApi", 5).at(4)["fields"]["clientId"], "7");
}

// Each failure path gets its own simulator: a dead port, one with the close-handshake fault, and
// one with the no-accounts fault. Each failure must surface with a hint about its likely cause.
TEST(IbkrConnect, FailureTextsCarryTheirHints) {
    const int port = dead_port();
    auto refused = connect(sim_config("127.0.0.1:" + std::to_string(port)));
    ASSERT_FALSE(refused);
    // A refused socket is classed as a Config error, and its text names the address, the port and
    // the client id tried.
    EXPECT_EQ(refused.error().kind, ErrorKind::Config);
    EXPECT_TRUE(refused.error().text.starts_with(
        "Failed to connect to TWS/Gateway at 127.0.0.1:" + std::to_string(port) + " (client_id="))
        << refused.error().text;
    EXPECT_TRUE(
        refused.error().text.ends_with(" — is TWS/Gateway running and accepting API connections?"))
        << refused.error().text;

    // Only the hint is checked, via find, so the text around it may vary.
    TwsSimProcess closing(TwsSimOptions::with_faults({"close-handshake"}));
    auto reset = connect(sim_config(closing.address()));
    ASSERT_FALSE(reset);
    EXPECT_NE(reset.error().text.find(" — TWS/Gateway may have rejected the connection"),
              std::string::npos)
        << reset.error().text;

    TwsSimProcess empty(TwsSimOptions::with_faults({"no-accounts"}));
    auto none = connect(sim_config(empty.address()));
    ASSERT_FALSE(none);
    // An empty account list is refused outright instead of yielding a session with no current
    // account.
    EXPECT_EQ(none.error(), Error::config("No managed accounts returned by TWS"));
}

// Each case pairs a configured account and allow_live with the account the session should end on.
// No account, or an unknown one, falls back to DU1234567, while U7654321, which the simulator
// reports as non-paper, needs allow_live.
TEST(IbkrConnect, AccountChoiceAndTheLiveAccountGuard) {
    TwsSimProcess sim;
    struct Case {
        std::optional<std::string> configured;
        bool allow_live;
        std::optional<std::string> current;  // nothing: refused by the guard
    };
    const Case cases[] = {
        {std::nullopt, false, "DU1234567"},
        {"NOPE1", false, "DU1234567"},
        {"U7654321", false, std::nullopt},
        {"U7654321", true, "U7654321"},
    };
    // Counts the sessions that got past the guard, since each of those asked for P&L; the wait
    // below needs this count.
    size_t sessions = 0;
    for (const Case& c : cases) {
        // The simulator logs a request when it has decoded it, which can be after the earlier
        // session was already closed: wait for every earlier session's P&L request first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sim.requests_named("reqPnL").size() < sessions &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Sampled after the wait, so a guard refusal that sent nothing leaves this count
        // unchanged.
        const size_t pnl_before = sim.requests_named("reqPnL").size();
        auto session = connect(sim_config(sim.address(), c.configured, c.allow_live));
        if (!c.current) {
            ASSERT_FALSE(session);
            // The guard error carries the account and its paperMoney flag, and display renders
            // that flag in the Some(false) form checked next.
            EXPECT_EQ(session.error(), Error::live_account_guard("U7654321", false));
            EXPECT_EQ(session.error().display(),
                      "live account guard: account U7654321 is not a paper account "
                      "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.");
            // Refused before any snapshot or stream was asked for.
            EXPECT_EQ(sim.requests_named("reqPnL").size(), pnl_before);
            continue;
        }
        ASSERT_TRUE(session) << session.error().display();
        EXPECT_EQ(session->state.current_account_id(), c.current);
        // The account list holds the same two accounts whichever one was chosen: the paper one
        // first, then the one with paper_money false.
        ASSERT_EQ(session->state.accounts.size(), 2u);
        EXPECT_EQ(session->state.accounts[0].id, "DU1234567");
        EXPECT_EQ(session->state.accounts[1].paper_money, false);
        EXPECT_EQ(session->handle->broker_name(), "ibkr");
        // Disconnect before the next case so sessions never overlap on the same simulator; the
        // counter then marks this session's reqPnL as expected.
        session->handle->disconnect();
        ++sessions;
    }
}

// These are linear scans that return a pointer into state, or nullptr when nothing matches. The
// pointers are valid only while that state lives.
const Position* position_of(const AppState& state, const std::string& symbol) {
    for (const Position& p : state.positions) {
        if (p.symbol == symbol) return &p;
    }
    return nullptr;
}

const Order* order_of(const AppState& state, const std::string& id) {
    // state.orders holds SharedOrder values, so &*o is the address of the Order each one points
    // to.
    for (const SharedOrder& o : state.orders) {
        if (o->orderId == id) return &*o;
    }
    return nullptr;
}

TEST(IbkrConnect, SnapshotsBecomeTheFirstState) {
    TwsSimProcess sim;
    auto session = connect(sim_config(sim.address()));
    ASSERT_TRUE(session) << session.error().display();
    const AppState& state = session->state;

    // The flat MSFT row is dropped; the other account's SPY is not ours.
    EXPECT_EQ(state.positions.size(), 2u);
    EXPECT_FALSE(position_of(state, "MSFT"));
    EXPECT_FALSE(position_of(state, "SPY"));
    const Position* tsla = position_of(state, "TSLA");
    ASSERT_TRUE(tsla);
    EXPECT_EQ(tsla->quantity, -20.0);
    // Cost is positive even for a short position: -20 shares at a costBasis of 251.10 gives 20 ×
    // 251.10 = 5022.0.
    EXPECT_NEAR(*tsla->cost, 20 * 251.10, 1e-6);
    EXPECT_EQ(tsla->costBasis, 251.10);
    EXPECT_EQ(tsla->accountId, "DU1234567");
    ASSERT_TRUE(tsla->positionKey && tsla->positionKey->instrumentId);
    // The uid joins the account id and the instrument id with a dash.
    EXPECT_EQ(tsla->uid, "DU1234567-" + *tsla->positionKey->instrumentId);
    EXPECT_EQ(tsla->positionKey->positionCode, "TSLA");

    // Every open order of every account, in TWS order.
    ASSERT_EQ(state.orders.size(), 3u);
    // Order 11 has both an open order and a later status from TWS.
    const Order* with_status = order_of(state, "11");
    ASSERT_TRUE(with_status);
    EXPECT_EQ(with_status->status, "WORKING");
    EXPECT_EQ(with_status->side, "BUY");
    EXPECT_EQ(with_status->type, "LIMIT");
    EXPECT_EQ(with_status->limitPrice, 180.0);
    // TWS reports the status after the open order: the order keeps its own state's status.
    EXPECT_FALSE(with_status->remainingQuantity);
    EXPECT_FALSE(with_status->averagePrice);
    const Order* no_status = order_of(state, "12");
    ASSERT_TRUE(no_status);
    EXPECT_EQ(no_status->status, "PENDING");
    EXPECT_EQ(no_status->tif, "GTC");
    // tif and timeInForce carry the same value.
    EXPECT_EQ(no_status->timeInForce, "GTC");
    EXPECT_EQ(no_status->side, "SELL");
    EXPECT_FALSE(no_status->filledQuantity);
    // Order 13 belongs to the other account yet still appears, because orders, unlike positions,
    // are not narrowed to the current account.
    EXPECT_EQ(order_of(state, "13")->account, "U7654321");

    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->netLiquidation, 100250.5);
    EXPECT_EQ(state.metrics->stockBuyingPower, 401002.0);
    EXPECT_EQ(state.metrics->openPl, 1250.40);
    EXPECT_EQ(state.metrics->dayClosedPl, 85.20);
    EXPECT_FALSE(state.metrics->settledFunds);
    session->handle->disconnect();
}

// The scenario gives DU1 ledger rows in BASE and in EUR. Only the BASE values, 10.00 and 2.00,
// must reach openPl and dayClosedPl, even though the EUR rows come after them. DU2 has no summary
// and no ledger.
TEST(IbkrConnect, BaseLedgerRowsWinWhereverTheyComeAndEmptyAccountsShowOnlyAccounts) {
    TwsSimOptions options;
    options.scenario_json = R"({"accounts": [
        {"id": "DU1", "summary": [],
         "ledger": [["UnrealizedPnL", "10.00", "BASE"], ["RealizedPnL", "2.00", "BASE"],
                    ["UnrealizedPnL", "900.00", "EUR"], ["RealizedPnL", "700.00", "EUR"]]},
        {"id": "DU2", "summary": [], "ledger": []}]})";
    TwsSimProcess sim(options);
    auto session = connect(sim_config(sim.address()));
    ASSERT_TRUE(session) << session.error().display();
    ASSERT_TRUE(session->state.metrics);
    EXPECT_EQ(session->state.metrics->openPl, 10.0);
    EXPECT_EQ(session->state.metrics->dayClosedPl, 2.0);
    session->handle->disconnect();

    // Choosing DU2 still gives a session, with its account list but no positions, orders or
    // metrics.
    auto bare = connect(sim_config(sim.address(), "DU2"));
    ASSERT_TRUE(bare) << bare.error().display();
    EXPECT_EQ(bare->state.current_account_id(), "DU2");
    EXPECT_TRUE(bare->state.positions.empty());
    EXPECT_TRUE(bare->state.orders.empty());
    EXPECT_FALSE(bare->state.metrics);
    bare->handle->disconnect();
}

TEST(IbkrConnect, DisconnectEndsEveryThreadAndEveryOperation) {
    TwsSimProcess sim;
    auto session = connect(sim_config(sim.address()));
    ASSERT_TRUE(session) << session.error().display();
    // start consumes the streamer, so it is moved out of the session; the events receiver closes
    // once every connector thread has dropped its sender.
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started);
    // The P&L thread is running once its first metrics arrive.
    ASSERT_TRUE(wait_event(started->events, 10s, [](const BrokerEvent& e) {
        return std::holds_alternative<MetricsEvent>(e);
    }));
    session->handle->disconnect();
    // A second disconnect must do no harm and must not block.
    session->handle->disconnect();
    // Order stream within 100 ms, polling within a second, P&L at once; generous for a busy box.
    EXPECT_TRUE(wait_closed(started->events, 5s)) << "a connector thread outlived disconnect";

    // After disconnect, every operation below returns this same error.
    const Error gone = Error::config("IBKR client disconnected");
    auto& h = *session->handle;
    EXPECT_EQ(h.place_order("AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {}).error(), gone);
    EXPECT_EQ(h.cancel_order("", "11").error(), gone);
    EXPECT_EQ(h.search_symbol("AA").error(), gone);
    EXPECT_EQ(h.get_instrument_info("AAPL").error(), gone);
    EXPECT_EQ(h.get_positions().error(), gone);
    EXPECT_EQ(h.get_orders().error(), gone);
    EXPECT_EQ(h.close_position("DU1234567-265598", "AAPL").error(), gone);
    // switch_account is the one call that still succeeds after disconnect.
    EXPECT_TRUE(h.switch_account("U1"));
}

}  // namespace
}  // namespace kestrel::ibkr::testing
