// The order-entry form in the real program against the DXtrade simulator.
//
// The program logs in with the secret store's login. So that a test never touches the login of
// the user running it, the program runs under a throw-away account (uid 65534, whose keyring is
// its own) and receives the simulator's login through the start-up import of the configuration.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "demo_scenario.hpp"
#include "kestrel/credentials.hpp"
#include "sim_process.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kThrowAwayId = 65534;

// Removes what the program stored in the throw-away account's keyring.
void forget_login() {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kThrowAwayId) == 0 && setuid(kThrowAwayId) == 0) delete_credentials();
        _exit(0);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}

struct OrderFormProgramTest : ::testing::Test {
    std::unique_ptr<SimProcess> sim;
    ScratchDir home;
    std::unique_ptr<TmuxSession> tmux;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a throw-away user";
        SimOptions options;
        options.scenario_json = kOnePositionScenario;
        sim = std::make_unique<SimProcess>(options);
        const std::string config = home.file("config.toml");
        write_file(config,
                   "[broker]\n"
                   "broker_type = \"dxtrade\"\n"
                   "base_url = \"" +
                       sim->base_url() +
                       "\"\n"
                       "username = \"demo\"\n"
                       "password = \"demo\"\n"
                       "[tui]\n"
                       "refresh_ms = 50\n");
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            (void)lchown(entry.path().c_str(), kThrowAwayId, kThrowAwayId);
        }
        (void)chown(home.path().c_str(), kThrowAwayId, kThrowAwayId);
        const std::string dir = shell_quote(home.path().string());
        tmux = std::make_unique<TmuxSession>(
            "cd " + dir + " && env HOME=" + dir + " TERM=screen setpriv --reuid=" +
            std::to_string(kThrowAwayId) + " --regid=" + std::to_string(kThrowAwayId) +
            " --clear-groups " + shell_quote(KESTREL_TUI_BIN) + " --config " + shell_quote(config));
        ASSERT_TRUE(tmux->wait_for("DISCONNECTED")) << tmux->capture();
    }
    void TearDown() override {
        tmux.reset();  // ends the program with its terminal
        if (geteuid() == 0) forget_login();
    }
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
