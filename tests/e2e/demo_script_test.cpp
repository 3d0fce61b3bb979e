// The demo front door: scripts/demo starts the simulator and the program; a hotkey buy shows in
// the orders table, reaches the platform and lands in the journal; quitting stops the simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "demo_scenario.hpp"
#include "private_keyring.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {
namespace {

// Opens a TCP connection to the loopback port; true only if something accepts it there.
bool accepts_connections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Parses each non-empty line of the JSON-lines request log, keeping POST entries for target in
// file order; a malformed line throws.
std::vector<nlohmann::json> requests_to(const std::string& log, const std::string& target) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto entry = nlohmann::json::parse(line);
        if (entry.at("method") == "POST" && entry.at("target") == target) out.push_back(entry);
    }
    return out;
}

TEST(DemoScript, HotkeyBuyReachesTheScreenThePlatformAndTheJournal) {
    // The demo keeps the keyring private with a user namespace; without one it would touch the
    // keyring of whoever runs the tests.
    if (!private_keyring_available()) GTEST_SKIP() << kNoPrivateKeyring;
    // The demo directory receives the port file, the request log and the demo's home.
    ScratchDir scratch;
    const std::string scenario = scratch.file("scenario.json");
    write_file(scenario, kOnePositionScenario);
    const std::string demo = scratch.file("demo");
    // The environment points the script at the existing build, the demo directory and the
    // scenario, and skips building.
    TmuxSession tmux("env TERM=screen KESTREL_DEMO_NO_BUILD=1 KESTREL_BUILD_DIR=" +
                     shell_quote(KESTREL_BINARY_DIR) + " KESTREL_DEMO_DIR=" + shell_quote(demo) +
                     " KESTREL_DEMO_SCENARIO=" + shell_quote(scenario) + " " +
                     shell_quote(std::string(KESTREL_SOURCE_DIR) + "/scripts/demo"));
    // DISCONNECTED shows the program is up; the port file is read only after that.
    ASSERT_TRUE(tmux.wait_for("DISCONNECTED")) << tmux.capture();
    const int port = std::stoi(read_file(demo + "/port"));

    // c connects; j selects the scenario's position so the buy hotkey has a symbol and a quote.
    tmux.send_keys({"c"});
    ASSERT_TRUE(tmux.wait_for(" CONNECTED ", std::chrono::seconds(20))) << tmux.capture();
    ASSERT_TRUE(tmux.wait_for("Positions (1)")) << tmux.capture();
    tmux.send_keys({"j"});
    ASSERT_TRUE(tmux.wait_for("Ask ")) << tmux.capture();
    EXPECT_TRUE(tmux.wait_for("Bid ")) << tmux.capture();

    tmux.send_keys({"!"});
    ASSERT_TRUE(tmux.wait_for("Orders (1)")) << tmux.capture();
    std::string screen = tmux.capture();
    // BUY is searched only after the Orders header, so a match elsewhere on screen does not count.
    auto orders_at = screen.find("Orders (1)");
    EXPECT_NE(screen.find("BUY", orders_at), std::string::npos) << screen;

    // Exactly one order POST with the hotkey's side, quantity 1 and AAPL, plus one pre-check
    // request.
    auto orders = requests_to(demo + "/requests.jsonl", "/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    auto body = nlohmann::json::parse(orders[0].at("body").get<std::string>());
    EXPECT_EQ(body.at("orderSide"), "BUY");
    EXPECT_EQ(body.at("quantity"), 1);
    EXPECT_EQ(body.at("legs").at(0).at("symbol"), "AAPL");
    EXPECT_EQ(requests_to(demo + "/requests.jsonl", "/api/prospectiveMetrics/orders/single").size(),
              1u);

    tmux.send_keys({"q"});
    ASSERT_TRUE(tmux.wait_for("[exit ")) << tmux.capture();
    // Once the program has quit, the simulator's port must refuse connections.
    EXPECT_FALSE(accepts_connections(port)) << "the simulator outlived the demo";

    // The journal sits under the demo's home; the sqlite3 command line reads it after exit.
    const std::string journal = demo + "/home/.local/share/kestrel/orders.db";
    std::string rows = run_and_read(
        {"sqlite3", journal, "SELECT instrument, side FROM orders WHERE side = 'BUY'"});
    EXPECT_NE(rows.find("BUY"), std::string::npos) << rows;
}

}  // namespace
}  // namespace kestrel::testing
