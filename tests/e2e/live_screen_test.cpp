// The connection's health in the real program against the DXtrade simulator: a lost push
// channel, reconnecting, orders refused meanwhile, a slow platform that leaves the screen alive,
// a platform that changes the account, a fill missed while down, a flapping channel.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "program_session.hpp"

namespace kestrel::testing {
namespace {

using namespace std::chrono_literals;

// Moving prices, a short heartbeat so silence shows within a second, orders that stay working.
constexpr const char* kMovingScenario = R"({
  "accounts": [{"id": "PA1", "accountCode": "DEMO1", "paperMoney": true, "cash": 100000,
                "routes": {"STOCK": "SMART"}}],
  "current_account": "PA1",
  "symbols": [{"symbol": "AAPL", "id": 1001, "description": "Apple Inc.", "type": "STOCK",
               "exchange": "NASDAQ", "price": 189.50, "spread": 0.02}],
  "positions": [{"account": "PA1", "symbol": "AAPL", "quantity": 100, "cost_basis": 182.40}],
  "tick_ms": 100,
  "heartbeat_ms": 500,
  "slow_answer_ms": 8000,
  "fill_delay_ms": 600000
})";

// Frozen prices, a live account beside the paper one and a working buy far below the market that
// fills once the price comes to it.
constexpr const char* kChangingPlatformScenario = R"({
  "accounts": [{"id": "PA1", "accountCode": "DEMO1", "paperMoney": true, "cash": 100000,
                "routes": {"STOCK": "SMART"}},
               {"id": "LV2", "accountCode": "LIVE2", "paperMoney": false, "cash": 100000,
                "routes": {"STOCK": "SMART"}}],
  "current_account": "PA1",
  "symbols": [{"symbol": "AAPL", "id": 1001, "description": "Apple Inc.", "type": "STOCK",
               "exchange": "NASDAQ", "price": 189.50, "spread": 0.02}],
  "positions": [{"account": "PA1", "symbol": "AAPL", "quantity": 100, "cost_basis": 182.40}],
  "orders": [{"account": "PA1", "symbol": "AAPL", "side": "BUY", "quantity": 5, "type": "LIMIT",
              "limit_price": 150.00, "time_in_force": "DAY", "status": "WORKING",
              "age_minutes": 0}],
  "prices_move": false,
  "heartbeat_ms": 500,
  "fill_delay_ms": 1000
})";

struct LiveScreenTest : ProgramTest {
    virtual const char* scenario() const { return kMovingScenario; }

    void SetUp() override {
        start(scenario());
        if (IsSkipped() || HasFatalFailure()) return;
        tmux->send_keys({"c"});
        ASSERT_TRUE(tmux->wait_for(" CONNECTED ", 30s)) << tmux->capture() << sim->output();
        ASSERT_TRUE(tmux->wait_for("Positions (1)")) << tmux->capture();
        tmux->send_keys({"j"});  // AAPL becomes the active symbol
        ASSERT_TRUE(tmux->wait_for("Ask ")) << tmux->capture();
    }

    void control(const std::string& path, const std::string& body = "{}") {
        run_and_read({"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "--data",
                      body, sim->base_url() + path});
    }
    void fault(const std::string& name, bool on) {
        control("/__sim/fault",
                std::string(R"({")") + (on ? "set" : "clear") + R"(":[")" + name + R"("]})");
    }
    std::string quote_line() {
        for (const auto& line : tmux->lines())
            if (line.find("Ask ") != std::string::npos) return line;
        return {};
    }
    // The quote line changes: the screen is drawing fresh prices.
    bool quotes_move(std::chrono::seconds within = 15s) {
        const std::string before = quote_line();
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string now = quote_line();
            if (!now.empty() && now != before) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    size_t orders_at_platform() { return sim->requests_to("POST", "/api/orders/single").size(); }
    std::string journal(const std::string& query) {
        return run_and_read(
            {"sqlite3", program->home().file(".local/share/kestrel/orders.db"), query});
    }
    std::string journal_orders() { return journal("SELECT COUNT(DISTINCT order_id) FROM orders"); }
    // The journal writes on its own thread: its rows show up a little later.
    bool journal_answers(const std::string& query, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (journal(query) == expected + "\n") return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool journal_holds(int orders) {
        return journal_answers("SELECT COUNT(DISTINCT order_id) FROM orders",
                               std::to_string(orders));
    }
};

struct ChangingPlatformTest : LiveScreenTest {
    const char* scenario() const override { return kChangingPlatformScenario; }
};

TEST_F(LiveScreenTest, DroppedChannelReconnectsKeepsOrdersAndRefusesOrdersMeanwhile) {
    // Three quick hotkey orders: three rows on screen and three orders in the journal.
    tmux->send_keys({"!", "!", "!"});
    ASSERT_TRUE(tmux->wait_for("Orders (3)")) << tmux->capture();
    EXPECT_TRUE(tmux->wait_for("Buy AAPL ×1 @")) << tmux->capture();
    EXPECT_TRUE(journal_holds(3)) << journal_orders();
    // Standard error is this pane: the connector's order diagnostics must not show on it.
    EXPECT_EQ(tmux->capture().find("[order]"), std::string::npos) << tmux->capture();

    // The platform drops the channel and refuses logins for now: the program keeps trying.
    fault("login-refused", true);
    control("/__sim/drop-push");
    ASSERT_TRUE(tmux->wait_for(" RECONNECTING ")) << tmux->capture();
    // The status says why; under load the first failed attempt may already have replaced it.
    const std::string lost_screen = tmux->capture();
    EXPECT_TRUE(lost_screen.find("Push channel lost: ") != std::string::npos ||
                lost_screen.find("Reconnect failed: ") != std::string::npos)
        << lost_screen;
    EXPECT_TRUE(tmux->wait_for("stale ")) << tmux->capture();
    tmux->send_keys({"!"});
    ASSERT_TRUE(tmux->wait_for("Not connected — order not sent")) << tmux->capture();
    EXPECT_EQ(orders_at_platform(), 3u);
    EXPECT_TRUE(tmux->wait_for("Reconnect failed: ", 20s)) << tmux->capture();

    // Back: "c" retries at once; the session's orders and the active symbol are still there.
    fault("login-refused", false);
    tmux->send_keys({"c"});
    ASSERT_TRUE(tmux->wait_for("Reconnected after ", 30s)) << tmux->capture() << sim->output();
    EXPECT_TRUE(tmux->wait_for(" CONNECTED ")) << tmux->capture();
    EXPECT_TRUE(tmux->wait_for("Orders (3)")) << tmux->capture();
    EXPECT_TRUE(quotes_move()) << tmux->capture();
    EXPECT_EQ(orders_at_platform(), 3u);
}

TEST_F(LiveScreenTest, SilentPlatformIsNoticed) {
    fault("silence", true);
    ASSERT_TRUE(tmux->wait_for(" RECONNECTING ")) << tmux->capture();
    EXPECT_TRUE(tmux->wait_for("Push channel lost: no data for 1s")) << tmux->capture();
    fault("silence", false);
    ASSERT_TRUE(tmux->wait_for("Reconnected after ", 60s)) << tmux->capture() << sim->output();
    EXPECT_TRUE(quotes_move()) << tmux->capture();
}

TEST_F(LiveScreenTest, SlowOrderAnswerLeavesTheScreenAliveAndQuitWorks) {
    fault("slow-orders", true);
    tmux->send_keys({"!"});
    ASSERT_TRUE(tmux->wait_for("Sending…")) << tmux->capture();
    // The answer takes seconds; meanwhile prices keep moving on screen and q quits.
    EXPECT_TRUE(quotes_move()) << tmux->capture();
    EXPECT_NE(tmux->capture().find("Sending…"), std::string::npos) << tmux->capture();
    tmux->send_keys({"q"});
    EXPECT_EQ(tmux->wait_exit(15s), 0) << tmux->capture();
}

// The platform's account list loses the paper account and makes the live one current: the
// screen stays on the account the session trades, the live guard speaks, and no key trades.
TEST_F(ChangingPlatformTest, AnAccountThePlatformMakesCurrentIsNeverTraded) {
    fault("live-only", true);
    control("/__sim/accounts");
    ASSERT_TRUE(tmux->wait_for(
        "Platform switched the account to LV2 — press a to choose — Blocked: LV2 is a live"))
        << tmux->capture();
    const std::string screen = tmux->capture();
    EXPECT_NE(screen.find("DEMO1  PAPER"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("LIVE2"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Positions (1)"), std::string::npos) << screen;
    tmux->send_keys({"!"});
    ASSERT_TRUE(tmux->wait_for("Order not sent: the platform switched the account to LV2"))
        << tmux->capture();
    EXPECT_EQ(orders_at_platform(), 0u);
}

// The working order fills while the channel is down, and the lists of the new channel carry
// working orders only: today's history brings the fill to the table and the journal.
TEST_F(ChangingPlatformTest, AFillWhileDownIsThereAfterTheReconnect) {
    ASSERT_TRUE(tmux->wait_for("WORKING")) << tmux->capture();
    fault("working-orders-only", true);
    fault("login-refused", true);
    control("/__sim/drop-push");
    ASSERT_TRUE(tmux->wait_for(" RECONNECTING ")) << tmux->capture();
    control("/__sim/price", R"({"symbol": "AAPL", "price": 149.00})");
    // The platform's next pass fills the order; the program only learns of it afterwards.
    ASSERT_TRUE(tmux->wait_for("Reconnect failed: ", 20s)) << tmux->capture();
    fault("login-refused", false);
    tmux->send_keys({"c"});
    ASSERT_TRUE(tmux->wait_for("Reconnected after ", 30s)) << tmux->capture() << sim->output();
    EXPECT_TRUE(tmux->wait_for("FILLED")) << tmux->capture();
    EXPECT_EQ(tmux->capture().find("WORKING"), std::string::npos) << tmux->capture();
    EXPECT_TRUE(journal_answers("SELECT COUNT(*) FROM orders WHERE status = 'FILLED'", "1"))
        << journal("SELECT order_id, status FROM orders");
}

// A channel that closes right after each open: every cycle waits longer than the one before,
// and the positions stay on screen throughout.
TEST_F(ChangingPlatformTest, AFlappingChannelBacksOff) {
    fault("short-push", true);
    control("/__sim/drop-push");
    for (const char* wait : {"reconnecting in 1s", "reconnecting in 2s", "reconnecting in 4s"}) {
        ASSERT_TRUE(tmux->wait_for(wait, 30s)) << tmux->capture() << sim->output();
        EXPECT_NE(tmux->capture().find("Positions (1)"), std::string::npos) << tmux->capture();
    }
}

}  // namespace
}  // namespace kestrel::testing
