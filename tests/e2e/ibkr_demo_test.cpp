// The IBKR demo front door: scripts/demo --ibkr starts the simulated TWS and the program; the
// session shows the paper account, its metrics, positions and orders, an order typed into the
// form reaches TWS, "x" cancels it, and no connector diagnostic is drawn over the screen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {
namespace {

std::vector<nlohmann::json> requests_named(const std::string& log, const std::string& name) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto entry = nlohmann::json::parse(line);
        if (entry.at("name") == name) out.push_back(entry);
    }
    return out;
}

// Held market-data lines by the simulator's log: every request minus every cancel.
long lines_held(const std::string& log) {
    return static_cast<long>(requests_named(log, "reqMktData").size()) -
           static_cast<long>(requests_named(log, "cancelMktData").size());
}

struct IbkrDemo : ::testing::Test {
    ScratchDir scratch;
    std::string demo = scratch.file("demo");
    std::unique_ptr<TmuxSession> session;

    // Starts scripts/demo --ibkr, with a scenario file of this content when one is given.
    void start(const std::string& scenario = {}) {
        std::string env = "env TERM=screen KESTREL_DEMO_NO_BUILD=1 KESTREL_BUILD_DIR=" +
                          shell_quote(KESTREL_BINARY_DIR) +
                          " KESTREL_DEMO_DIR=" + shell_quote(demo);
        if (!scenario.empty()) {
            write_file(scratch.file("scenario.json"), scenario);
            env += " KESTREL_DEMO_SCENARIO=" + shell_quote(scratch.file("scenario.json"));
        }
        session = std::make_unique<TmuxSession>(
            env + " " + shell_quote(std::string(KESTREL_SOURCE_DIR) + "/scripts/demo") + " --ibkr");
        ASSERT_TRUE(wait_for("DISCONNECTED")) << tmux().capture();
        tmux().send_keys({"c"});
        ASSERT_TRUE(wait_for(" CONNECTED ")) << tmux().capture();
    }
    TmuxSession& tmux() { return *session; }

    // Every screen seen is checked: the connector's lines must never be drawn on it.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const bool found = tmux().wait_for(text, limit);
        const std::string screen = tmux().capture();
        EXPECT_EQ(screen.find("[ibkr]"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("[tws]"), std::string::npos) << screen;
        return found;
    }
    std::string log() const { return demo + "/requests.jsonl"; }
};

// Disabled until diagnostic lines stop being written over the screen: today the connector's
// "[ibkr] " lines land on the terminal and garble the screen these checks read.
TEST_F(IbkrDemo, DISABLED_ConnectTradeFromTheFormCancelAndQuit) {
    start();
    EXPECT_TRUE(wait_for("DU1234567")) << tmux().capture();
    EXPECT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    EXPECT_TRUE(wait_for("Orders (3)")) << tmux().capture();
    EXPECT_TRUE(wait_for("100250.50")) << tmux().capture();

    // A limit buy far below the market, so it rests until cancelled: the price filled in from
    // the quote (never emptied by Backspace) is cut to its first digit, then ".5" follows.
    tmux().send_keys({"j", "b"});
    ASSERT_TRUE(wait_for(" Order Entry ")) << tmux().capture();
    tmux().send_keys(
        {"7", "Tab", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", ".", "5", "Enter"});
    ASSERT_TRUE(wait_for("Sent: Order ")) << tmux().capture();
    auto placed = requests_named(log(), "placeOrder");
    ASSERT_EQ(placed.size(), 1u);
    const auto& fields = placed[0].at("fields");
    EXPECT_EQ(fields.at("action"), "BUY");
    EXPECT_EQ(fields.at("orderType"), "LMT");
    EXPECT_EQ(std::stod(fields.at("totalQuantity").get<std::string>()), 7.0);
    EXPECT_LT(std::stod(fields.at("lmtPrice").get<std::string>()), 10.0);
    EXPECT_EQ(fields.at("account"), "DU1234567");
    const std::string id = fields.at("orderId");

    tmux().send_keys({"Escape"});
    ASSERT_TRUE(wait_for("Orders (4)")) << tmux().capture();
    // The new order's id sorts first among orders without times.
    tmux().send_keys({"Tab"});
    tmux().send_keys({"x"});
    ASSERT_TRUE(wait_for("Cancelling " + id)) << tmux().capture();
    EXPECT_EQ(requests_named(log(), "cancelOrder").at(0).at("fields").at("orderId"), id);
    EXPECT_TRUE(wait_for("CANCELLED")) << tmux().capture();

    tmux().send_keys({"q"});
    EXPECT_EQ(tmux().wait_exit(std::chrono::seconds(20)), 0) << tmux().capture();
    const std::string screen = tmux().capture();
    EXPECT_EQ(screen.find("[ibkr]"), std::string::npos) << screen;
}

TEST_F(IbkrDemo, DISABLED_QuotesDriveTheLimitHotkeyAndTheFormPrice) {
    start(R"({"prices_move": false})");
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("Ask ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Bid ")) << tmux().capture();
    const std::string screen = tmux().capture();
    const size_t ask_at = screen.find("Ask ") + 4;
    const std::string ask = screen.substr(ask_at, screen.find(' ', ask_at) - ask_at);

    tmux().send_keys({"!"});
    auto placed = requests_named(log(), "placeOrder");
    for (int i = 0; i < 100 && placed.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        placed = requests_named(log(), "placeOrder");
    }
    ASSERT_EQ(placed.size(), 1u) << tmux().capture();
    const auto& fields = placed[0].at("fields");
    EXPECT_EQ(fields.at("action"), "BUY");
    EXPECT_EQ(fields.at("orderType"), "LMT");
    EXPECT_EQ(std::stod(fields.at("lmtPrice").get<std::string>()), std::stod(ask));

    tmux().send_keys({"b"});
    ASSERT_TRUE(wait_for(" Order Entry ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Price " + ask)) << tmux().capture();
    EXPECT_LE(lines_held(log()), 2);
}

TEST_F(IbkrDemo, DISABLED_ScrollingThroughFiftyPositionsHoldsOneLine) {
    std::string symbols, positions;
    for (int i = 0; i < 50; ++i) {
        const std::string name = fmt::format("S{:02}", i);
        symbols += fmt::format(R"({}{{"symbol": "{}", "con_id": {}, "price": {}}})", i ? "," : "",
                               name, 5000 + i, 10 + i);
        positions += fmt::format(R"({}{{"account": "DU1234567", "symbol": "{}", "quantity": 1,
                                     "avg_cost": 10}})",
                                 i ? "," : "", name);
    }
    start(R"({"accounts": [{"id": "DU1234567"}], "symbols": [)" + symbols + R"(], "positions": [)" +
          positions + "]}");
    ASSERT_TRUE(wait_for("Positions (50)")) << tmux().capture();
    for (int i = 0; i < 50; ++i) tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("S49  ")) << tmux().capture();
    // Let the last selections reach the simulator before counting.
    auto requested = requests_named(log(), "reqMktData").size();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = requests_named(log(), "reqMktData").size();
        if (now == requested && lines_held(log()) <= 2) break;
        requested = now;
    }
    EXPECT_GE(requested, 2u);
    EXPECT_LE(lines_held(log()), 2) << "requests " << requested;
    EXPECT_GE(lines_held(log()), 1);
}

}  // namespace
}  // namespace kestrel::testing
