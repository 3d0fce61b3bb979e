// Connection health: a lost push channel, reconnecting with back-off, refusing orders meanwhile.

#include <gtest/gtest.h>

#include <chrono>

#include "app_fixtures.hpp"
#include "key_commands.hpp"
#include "loop_pass.hpp"
#include "order_entry.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::make_account;
using testing::make_order;
using testing::make_position;
using testing::make_quote;
using testing::make_test_broker;
using testing::tick_until;

// A connected App on account A1 with one AAPL position selected and quoted.
struct HealthTest : ::testing::Test {
    ConnectedApp c{Config{}, [] {
                       AppState state;
                       state.accounts = {make_account("A1"), make_account("A2")};
                       state.current_account = state.accounts[0];
                       state.positions = {make_position("AAPL", 10)};
                       state.quotes["AAPL"] = make_quote("AAPL", 10.0, 10.5, std::nullopt);
                       return state;
                   }()};
    App& app = c.app;

    HealthTest() {
        app.positions_table.selected = 0;
        tick(app);
    }

    // The stream ends the way a dead push channel ends it.
    void lose_channel(const std::string& reason) {
        c.broker->events().send(ConnectionLostEvent{reason});
        c.broker->close_events();
        tick(app);
    }
    // Lets the pending attempt start now instead of after its back-off.
    void make_attempt_due() {
        ASSERT_TRUE(app.link_loss && app.link_loss->next_attempt);
        app.link_loss->next_attempt = std::chrono::steady_clock::now();
    }
};

TEST_F(HealthTest, LostChannelReconnectsToTheSameAccountAndKeepsTheSession) {
    c.broker->events().send(OrdersEvent{"A1", {make_order("o1", std::nullopt)}});
    tick(app);
    lose_channel("end of stream");
    ASSERT_TRUE(app.link_loss);
    EXPECT_EQ(app.status, "Push channel lost: end of stream — reconnecting in 1s");
    EXPECT_FALSE(app.event_rx);
    // The first attempt waits one second.
    ASSERT_TRUE(app.link_loss->next_attempt);
    EXPECT_LE(*app.link_loss->next_attempt - app.link_loss->since, 1100ms);
    EXPECT_FALSE(app.connect_rx);

    auto fresh = make_test_broker();
    std::optional<std::string> asked_account;
    AppState restored;
    restored.accounts = {make_account("A1"), make_account("A2")};
    restored.current_account = restored.accounts[0];
    restored.positions = {make_position("AAPL", 10)};
    app.connector = [&, restored](const Config& config) -> ConnectResult {
        asked_account = config.account.id;
        return testing::make_session(fresh, restored);
    };
    make_attempt_due();
    ASSERT_TRUE(tick_until(app, [&] { return !app.link_loss; })) << app.status;
    EXPECT_EQ(asked_account, "A1");
    EXPECT_EQ(app.handle, fresh);
    EXPECT_EQ(app.status.rfind("Reconnected after ", 0), 0u) << app.status;
    EXPECT_EQ(app.session_orders.count("o1"), 1u);
    EXPECT_EQ(app.active_symbol, "AAPL");
    // The old session is told to stop; the new one gets the quotes again.
    EXPECT_TRUE(tick_until(app, [&] { return c.broker->calls("disconnect").size() == 1u; }));
    ASSERT_TRUE(tick_until(app, [&] { return !fresh->calls("subscribe_quotes").empty(); }));
    EXPECT_EQ(fresh->calls("subscribe_quotes"),
              (std::vector<testing::BrokerCall>{{"subscribe_quotes", {"AAPL"}}}));
    // Events of the new stream arrive.
    fresh->events().send(OrdersEvent{"A1", {make_order("o2", std::nullopt)}});
    tick(app);
    EXPECT_EQ(app.session_orders.size(), 2u);
    // Orders that changed meanwhile are asked for: today's history.
    ASSERT_TRUE(tick_until(app, [&] { return !fresh->calls("request_order_history").empty(); }));
}

// A session that comes back only to be lost again at once: the back-off goes on growing, and
// positions the new session has not sent yet stay on screen as they were, dimmed.
TEST_F(HealthTest, ASessionLostAgainAtOnceKeepsBackingOff) {
    AppState restored;
    restored.accounts = {make_account("A1")};
    restored.current_account = restored.accounts[0];
    std::shared_ptr<testing::TestBroker> latest;
    app.connector = [&, restored](const Config&) -> ConnectResult {
        latest = make_test_broker();
        return testing::make_session(latest, restored);
    };
    lose_channel("closed by the platform");
    for (int wait : {1, 2, 4, 8, 16, 30, 30}) {
        SCOPED_TRACE(wait);
        EXPECT_EQ(
            app.status,
            fmt::format("Push channel lost: closed by the platform — reconnecting in {}s", wait));
        make_attempt_due();
        ASSERT_TRUE(tick_until(app, [&] { return !app.link_loss; })) << app.status;
        ASSERT_EQ(app.state.positions.size(), 1u);
        EXPECT_TRUE(app.positions_carried);
        latest->events().send(ConnectionLostEvent{"closed by the platform"});
        latest->close_events();
        tick(app);
    }
    // The platform's own list replaces the carried one.
    make_attempt_due();
    ASSERT_TRUE(tick_until(app, [&] { return !app.link_loss; }));
    latest->events().send(PositionsEvent{"A1", {}});
    tick(app);
    EXPECT_TRUE(app.state.positions.empty());
    EXPECT_TRUE(app.state.positions_received);
    // A session that stayed live long enough starts the back-off afresh.
    app.recovery->at -= kStableSession;
    latest->events().send(ConnectionLostEvent{"closed by the platform"});
    latest->close_events();
    tick(app);
    EXPECT_EQ(app.status, "Push channel lost: closed by the platform — reconnecting in 1s");
}

TEST_F(HealthTest, FailedAttemptsBackOffUpToThirtySeconds) {
    lose_channel("reset");
    app.connector = testing::failing_connector(Error::http("refused"));
    const std::chrono::seconds expected[] = {2s, 4s, 8s, 16s, 30s, 30s};
    for (auto wait : expected) {
        make_attempt_due();
        ASSERT_TRUE(
            tick_until(app, [&] { return !app.connect_rx && app.link_loss->next_attempt; }));
        const auto delay = *app.link_loss->next_attempt - std::chrono::steady_clock::now();
        EXPECT_GT(delay, wait - 1s);
        EXPECT_LE(delay, wait);
        EXPECT_EQ(app.status, fmt::format("Reconnect failed: HTTP error: refused — retrying in {}s",
                                          wait.count()));
    }
    // "c" tries at once and starts the back-off afresh; "d" gives up.
    normal_key(app, term::KeyEvent::character(U'c'));
    EXPECT_TRUE(app.connect_rx);
    EXPECT_EQ(app.status, "Reconnecting…");
    ASSERT_TRUE(tick_until(app, [&] { return !app.connect_rx; }));
    EXPECT_LE(*app.link_loss->next_attempt - std::chrono::steady_clock::now(), 1s);
    normal_key(app, term::KeyEvent::character(U'd'));
    EXPECT_FALSE(app.link_loss);
    EXPECT_FALSE(app.handle);
    EXPECT_EQ(app.status, "Disconnected");
}

TEST_F(HealthTest, NothingIsSentWhileNotLive) {
    c.broker->events().send(ConnectionLostEvent{"connectivity lost"});
    tick(app);
    // The stream is still open: the connector may recover by itself, so no attempt is planned.
    ASSERT_TRUE(app.link_loss);
    EXPECT_FALSE(app.link_loss->next_attempt);

    normal_key(app, term::KeyEvent::character(U'!'));
    EXPECT_EQ(app.status, kNotLiveText);
    app.status.clear();
    normal_key(app, term::KeyEvent::character(U'x'));
    EXPECT_EQ(app.status, kNotLiveText);
    app.mode = Mode::OrderForm;
    app.order_entry.symbol = "AAPL";
    app.order_entry.quantity = "1";
    app.order_entry.price = "10";
    order_form_key(app, term::KeyEvent::key(term::KeyCode::Enter));
    EXPECT_EQ(app.order_entry.message, kNotLiveText);
    EXPECT_TRUE(c.broker->calls("place_order").empty());
    EXPECT_TRUE(c.broker->calls("close_position").empty());

    // Back by itself: orders go out again.
    c.broker->events().send(ConnectionRestoredEvent{});
    tick(app);
    EXPECT_FALSE(app.link_loss);
    EXPECT_EQ(app.status.rfind("Reconnected after ", 0), 0u);
    app.mode = Mode::Normal;
    normal_key(app, term::KeyEvent::character(U'!'));
    EXPECT_EQ(c.broker->calls("place_order").size(), 1u);
}

}  // namespace
}  // namespace kestrel::tui
