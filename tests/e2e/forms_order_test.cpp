// The order-entry form in the real program against the DXtrade simulator.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "demo_scenario.hpp"
#include "program_session.hpp"

namespace kestrel::testing {
namespace {

struct OrderFormProgramTest : ProgramTest {
    void SetUp() override { start(kOnePositionScenario); }
};

TEST_F(OrderFormProgramTest, BuyFromAPositionReachesThePlatform) {
    tmux->send_keys({"c"});
    ASSERT_TRUE(tmux->wait_for(" CONNECTED ")) << tmux->capture() << sim->output();
    ASSERT_TRUE(tmux->wait_for("Positions (1)")) << tmux->capture();
    tmux->send_keys({"j"});  // select the AAPL position
    ASSERT_TRUE(tmux->wait_for("Ask ")) << tmux->capture();
    tmux->send_keys({"b"});
    ASSERT_TRUE(tmux->wait_for(" Order Entry ")) << tmux->capture();
    // The price comes from the ask: 189.50 plus half the spread.
    ASSERT_TRUE(tmux->wait_for("189.51")) << tmux->capture();
    tmux->send_keys({"2", "5", "Enter"});
    ASSERT_TRUE(tmux->wait_for("Sent: ")) << tmux->capture();
    // Standard error is this terminal: the connector's order diagnostics must not show on it.
    EXPECT_EQ(tmux->capture().find("[order]"), std::string::npos) << tmux->capture();

    auto orders = sim->wait_for("POST", "/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    const auto body = nlohmann::json::parse(orders[0].body);
    EXPECT_EQ(body.at("orderSide"), "BUY");
    EXPECT_EQ(body.at("orderType"), "LIMIT");
    EXPECT_EQ(body.at("timeInForce"), "DAY");
    EXPECT_EQ(body.at("quantity"), 25);
    EXPECT_DOUBLE_EQ(body.at("limitPrice").get<double>(), 189.51);
    EXPECT_EQ(body.at("legs").at(0).at("symbol"), "AAPL");

    // The form stays open, and the new order shows in the orders table behind it.
    EXPECT_TRUE(tmux->wait_for(" Order Entry ")) << tmux->capture();
    EXPECT_TRUE(tmux->wait_for("Orders (1)")) << tmux->capture();
}

}  // namespace
}  // namespace kestrel::testing
