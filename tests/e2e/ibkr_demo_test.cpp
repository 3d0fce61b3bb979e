// The IBKR demo front door: scripts/demo --ibkr starts the simulated TWS and the program; the
// session shows the paper account, its metrics, positions and orders, an order typed into the
// form reaches TWS, "x" cancels it, quotes drive the form and the limit hotkeys, scrolling holds
// no more market-data lines than the screen needs, and TWS going away is reconnected. No
// connector diagnostic may be drawn over the screen: standard error stays on the terminal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_control.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {
namespace {

using namespace std::chrono_literals;

// The machine may be loaded by other builds and the program runs under sanitizers: every wait is
// a poll with a bound far above what an idle machine needs.
constexpr auto kPatience = 60s;

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::vector<nlohmann::json> requests_named(const std::string& log, const std::string& name) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        // The last line may be read while the simulator is still writing it.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("name", "") == name) out.push_back(std::move(entry));
    }
    return out;
}

// The text after `label` on the screen up to the next space; empty when the label is not there.
std::string value_after(const std::string& screen, const std::string& label) {
    const auto at = screen.find(label);
    if (at == std::string::npos) return "";
    const auto from = at + label.size();
    return screen.substr(from, screen.find_first_of(" \n", from) - from);
}

struct IbkrDemo : ::testing::Test {
    ScratchDir scratch;
    std::string demo = scratch.file("demo");
    std::unique_ptr<TmuxSession> session;

    // Starts scripts/demo --ibkr, with a scenario file of this content when one is given, and
    // connects.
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
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = kPatience) {
        const bool found = tmux().wait_for(text, limit);
        const std::string screen = tmux().capture();
        EXPECT_EQ(screen.find("[ibkr]"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("[tws]"), std::string::npos) << screen;
        return found;
    }
    std::string log() const { return demo + "/requests.jsonl"; }
    std::vector<nlohmann::json> requests(const std::string& name) const {
        return requests_named(log(), name);
    }
    std::vector<nlohmann::json> wait_requests(const std::string& name, size_t count) const {
        std::vector<nlohmann::json> found;
        poll_until([&] { return (found = requests(name)).size() >= count; });
        return found;
    }

    // The simulator's API connections, from its control channel.
    nlohmann::json sim_sessions() const {
        const int port = std::stoi(read_file(demo + "/control-port"));
        return nlohmann::json::parse(sim_control(port, "GET", "/__sim/sessions", ""));
    }
    void sim_post(const std::string& path, const std::string& body = "") const {
        const int port = std::stoi(read_file(demo + "/control-port"));
        sim_control(port, "POST", path, body);
    }
    // Market-data lines the simulator holds, over every connection.
    int lines_held() const {
        int lines = 0;
        for (const auto& s : sim_sessions()) lines += s.at("market_data_lines").get<int>();
        return lines;
    }
    // The screen row showing the active symbol's quote.
    std::string quote_line() {
        for (const std::string& row : tmux().lines())
            if (row.find("Bid ") != std::string::npos) return row;
        return "";
    }
};

TEST_F(IbkrDemo, ConnectTradeFromTheFormCancelAndQuit) {
    start();
    EXPECT_TRUE(wait_for("DU1234567")) << tmux().capture();
    EXPECT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    EXPECT_TRUE(wait_for("Orders (3)")) << tmux().capture();
    EXPECT_TRUE(wait_for("100250.50")) << tmux().capture();

    // A limit buy far below the market, so it rests until cancelled: the price filled in from
    // the quote is cut to its first digit (emptied, it would be filled in again), then ".5".
    tmux().send_keys({"j", "b"});
    ASSERT_TRUE(wait_for(" Order Entry ")) << tmux().capture();
    // A quote that comes in after the form opened fills the price on the next key: Up does
    // nothing else in the form.
    std::string prefilled;
    ASSERT_TRUE(poll_until([&] {
        if (!(prefilled = value_after(tmux().capture(), "Price ")).empty()) return true;
        tmux().send_keys({"Up"});
        return false;
    })) << tmux().capture();
    std::vector<std::string> keys{"7", "Tab"};
    keys.insert(keys.end(), prefilled.size() - 1, "BSpace");
    keys.insert(keys.end(), {".", "5", "Enter"});
    tmux().send_keys(keys);
    ASSERT_TRUE(wait_for("Sent: ")) << tmux().capture();
    auto placed = wait_requests("placeOrder", 1);
    ASSERT_EQ(placed.size(), 1u);
    const auto& fields = placed[0].at("fields");
    EXPECT_EQ(fields.at("action"), "BUY");
    EXPECT_EQ(fields.at("orderType"), "LMT");
    EXPECT_EQ(std::stod(fields.at("totalQuantity").get<std::string>()), 7.0);
    EXPECT_LT(std::stod(fields.at("lmtPrice").get<std::string>()), 10.0);
    EXPECT_EQ(fields.at("account"), "DU1234567");
    const std::string id = fields.at("orderId");

    // The form closes before the next key: Esc and Tab read together are Alt+Tab.
    tmux().send_keys({"Escape"});
    ASSERT_TRUE(poll_until([&] {
        return tmux().capture().find(" Order Entry ") == std::string::npos;
    })) << tmux().capture();
    ASSERT_TRUE(wait_for("Orders (4)")) << tmux().capture();
    // TWS sends no order times: the newest order, with the highest id, comes first.
    tmux().send_keys({"Tab"});
    ASSERT_TRUE(wait_for("x:cancel")) << tmux().capture();
    tmux().send_keys({"x"});
    // The cancel is answered once TWS confirms it; the table then shows the order cancelled.
    ASSERT_TRUE(wait_for("Cancelling " + id)) << tmux().capture();
    auto cancelled = wait_requests("cancelOrder", 1);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].at("fields").at("orderId"), id);
    EXPECT_TRUE(wait_for("CANCELLED")) << tmux().capture();

    tmux().send_keys({"q"});
    EXPECT_EQ(tmux().wait_exit(kPatience), 0) << tmux().capture();
    const std::string screen = tmux().capture();
    EXPECT_EQ(screen.find("[ibkr]"), std::string::npos) << screen;
}

TEST_F(IbkrDemo, QuotesDriveTheLimitHotkeyAndTheFormPrice) {
    start(R"({"prices_move": false})");
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("Ask ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Bid ")) << tmux().capture();
    const std::string ask = value_after(tmux().capture(), "Ask ");
    ASSERT_FALSE(ask.empty());

    tmux().send_keys({"!"});
    auto placed = wait_requests("placeOrder", 1);
    ASSERT_EQ(placed.size(), 1u) << tmux().capture();
    const auto& fields = placed[0].at("fields");
    EXPECT_EQ(fields.at("action"), "BUY");
    EXPECT_EQ(fields.at("orderType"), "LMT");
    EXPECT_EQ(std::stod(fields.at("lmtPrice").get<std::string>()), std::stod(ask));

    tmux().send_keys({"b"});
    ASSERT_TRUE(wait_for(" Order Entry ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Price " + ask)) << tmux().capture();
    EXPECT_LE(lines_held(), 2);
}

TEST_F(IbkrDemo, ScrollingThroughFiftyPositionsHoldsOneLine) {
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
    // From the first row to the last, one row per key (one more would wrap to the first).
    for (int i = 0; i < 49; ++i) tmux().send_keys({"j"});
    // The last row is on screen and active: its symbol heads the quote line.
    ASSERT_TRUE(poll_until([&] { return quote_line().find("S49") != std::string::npos; }))
        << tmux().capture();
    ASSERT_TRUE(wait_for("│S49 ")) << tmux().capture();
    // Subscriptions run behind the keys: count once the last symbol's line is open.
    ASSERT_TRUE(poll_until([&] {
        auto last = requests("reqMktData");
        return !last.empty() && last.back().at("fields").at("symbol") == "S49" && lines_held() <= 2;
    })) << "lines held "
        << lines_held();
    const int held = lines_held();
    EXPECT_GE(held, 1);
    EXPECT_LE(held, 2);
    EXPECT_GE(requests("reqMktData").size(), 2u);
}

TEST_F(IbkrDemo, AHotkeyGoesOutWhileARefreshWaitsForTws) {
    start(R"({"prices_move": false})");
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("Ask ")) << tmux().capture();
    sim_post("/__sim/fault", R"({"set":["silent-snapshots"]})");
    const size_t asked = requests("reqPositions").size() + 1;
    tmux().send_keys({"r"});
    ASSERT_EQ(wait_requests("reqPositions", asked).size(), asked) << tmux().capture();
    // Behind the refresh the order would wait for TWS's silence to time out, and then be too old
    // to send.
    tmux().send_keys({"!"});
    EXPECT_EQ(wait_requests("placeOrder", 1).size(), 1u) << tmux().capture();
    EXPECT_TRUE(wait_for("→ Order ")) << tmux().capture();
}

TEST_F(IbkrDemo, OrdersTwsRefusesShowRefusedAndXClosesThePosition) {
    start(R"({"prices_move": false})");
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("Ask ")) << tmux().capture();

    // An order TWS answers only with an error never reads as sent.
    struct Case {
        const char* fault;
        const char* shown;
    };
    const Case cases[] = {
        {"order-error-110", "rejected: The price does not conform"},
        {"order-error-201", "rejected: Order rejected - reason:The simulator"},
        {"order-error-103", "Order not sent: duplicate order id"},
    };
    std::vector<std::string> all;
    for (const Case& c : cases) all.emplace_back(c.fault);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim_post("/__sim/fault", nlohmann::json{{"clear", all}, {"set", {c.fault}}}.dump());
        tmux().send_keys({"!"});
        EXPECT_TRUE(wait_for(c.shown)) << tmux().capture();
    }
    EXPECT_TRUE(wait_for("REJECTED")) << tmux().capture();

    // x on the selected position closes all of it at the market, on its contract.
    sim_post("/__sim/fault", nlohmann::json{{"clear", all}}.dump());
    const size_t before = requests("placeOrder").size();
    tmux().send_keys({"x"});
    ASSERT_TRUE(wait_for("Closing ")) << tmux().capture();
    auto placed = wait_requests("placeOrder", before + 1);
    ASSERT_EQ(placed.size(), before + 1);
    const auto& close = placed.back().at("fields");
    EXPECT_EQ(close.at("orderType"), "MKT");
    EXPECT_EQ(close.at("tif"), "DAY");
    EXPECT_NE(close.at("conId"), "0");
    EXPECT_NE(close.at("conId"), "");
}

TEST_F(IbkrDemo, TwsGoingAwayIsReconnectedToTheSameAccountAndSymbol) {
    start();
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("Bid ")) << tmux().capture();
    const std::string symbol = wait_requests("reqMktData", 1).back().at("fields").at("symbol");
    const int first_client = sim_sessions().at(0).at("client_id");

    sim_post("/__sim/drop");
    ASSERT_TRUE(wait_for(" RECONNECTING ")) << tmux().capture();
    EXPECT_TRUE(wait_for("TWS closed the connection")) << tmux().capture();
    ASSERT_TRUE(wait_for(" CONNECTED ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Reconnected after")) << tmux().capture();
    EXPECT_TRUE(wait_for("DU1234567")) << tmux().capture();

    // A fresh connection under the same client id (so orders placed before it can still be
    // cancelled), holding the active symbol's line again.
    ASSERT_TRUE(poll_until([&] {
        auto now = sim_sessions();
        return now.size() == 1 && now.at(0).at("market_data_lines") == 1;
    })) << sim_sessions().dump();
    EXPECT_EQ(sim_sessions().at(0).at("client_id"), first_client);
    EXPECT_EQ(requests("reqMktData").back().at("fields").at("symbol"), symbol);
    // Quotes move again, no longer marked stale.
    const std::string before = quote_line();
    EXPECT_TRUE(poll_until([&] {
        const std::string now = quote_line();
        return now != before && now.find("stale") == std::string::npos;
    })) << tmux().capture();
}

TEST_F(IbkrDemo, TwsLosingIbRefusesOrdersUntilItsLinkIsBackWithQuotes) {
    start();
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("Bid ")) << tmux().capture();
    const int client = sim_sessions().at(0).at("client_id");

    // Back with its data lost: only lines asked for again bring quotes. The outage lasts long
    // enough for the hotkey to meet it on a loaded machine.
    sim_post("/__sim/connectivity", R"({"lost_for_ms": 8000, "restore": "data-lost"})");
    ASSERT_TRUE(wait_for(" RECONNECTING ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Push channel lost: Connectivity between IB and Trader Workstation"))
        << tmux().capture();
    tmux().send_keys({"!"});
    EXPECT_TRUE(wait_for("Not connected — order not sent")) << tmux().capture();

    ASSERT_TRUE(wait_for(" CONNECTED ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Reconnected after")) << tmux().capture();
    const std::string before = quote_line();
    EXPECT_TRUE(poll_until([&] {
        const std::string now = quote_line();
        return now != before && now.find("stale") == std::string::npos;
    })) << tmux().capture();
    // The same connection throughout, and nothing was sent while TWS was cut off.
    EXPECT_EQ(sim_sessions().at(0).at("client_id"), client);
    EXPECT_TRUE(requests("placeOrder").empty());
}

TEST_F(IbkrDemo, ASilentTwsIsReconnectedOnceItSpeaksAgain) {
    start();
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    sim_post("/__sim/fault", R"({"set": ["silence"]})");
    // Ten quiet seconds, a time request, five more: then the connection is given up.
    ASSERT_TRUE(wait_for(" RECONNECTING ")) << tmux().capture();
    EXPECT_TRUE(wait_for("TWS stopped answering")) << tmux().capture();
    EXPECT_FALSE(requests("reqCurrentTime").empty());
    sim_post("/__sim/fault", R"({"clear": ["silence"]})");
    ASSERT_TRUE(wait_for(" CONNECTED ")) << tmux().capture();
    EXPECT_TRUE(wait_for("Reconnected after")) << tmux().capture();
}

TEST_F(IbkrDemo, TwsNoticesShowOnTheStatusAndQuoteLines) {
    start(R"({"prices_move": false})");
    ASSERT_TRUE(wait_for("Positions (2)")) << tmux().capture();
    tmux().send_keys({"j"});
    ASSERT_TRUE(wait_for("Bid ")) << tmux().capture();
    const std::string symbol = wait_requests("reqMktData", 1).back().at("fields").at("symbol");

    struct Notice {
        int code;
        std::string text;
        int back;  // the notice that clears the mark, 0: none (prices are frozen)
    };
    const Notice notices[] = {
        {2103, "Market data farm connection is broken:usfarm", 2104},
        {2105, "HMDS data farm connection is broken:ushmds", 2106},
        {2157, "Sec-def data farm connection is broken:secdefil", 2158},
        {2110, "Connectivity between Trader Workstation and server is broken.", 0},
        {1300, "TWS socket port has been reset and this connection is being dropped.", 0},
    };
    for (const auto& n : notices) {
        SCOPED_TRACE(n.code);
        const nlohmann::json body{{"code", n.code}, {"text", n.text}};
        sim_post("/__sim/notice", body.dump());
        ASSERT_TRUE(wait_for(n.text)) << tmux().capture();
        EXPECT_TRUE(poll_until([&] { return quote_line().find("stale") != std::string::npos; }))
            << tmux().capture();
        if (n.back == 0) continue;
        sim_post("/__sim/notice",
                 nlohmann::json{{"code", n.back}, {"text", "data farm connection is OK"}}.dump());
        EXPECT_TRUE(poll_until([&] { return quote_line().find("stale") == std::string::npos; }))
            << tmux().capture();
        EXPECT_FALSE(tmux().capture().find("data farm connection is OK") != std::string::npos)
            << "a farm's return is only logged";
    }

    // A line TWS refuses: cancelled there, the quote kept and marked with the reason.
    sim_post("/__sim/notice",
             nlohmann::json{{"code", 10197},
                            {"text", "No market data during competing live session"},
                            {"symbol", symbol}}
                 .dump());
    EXPECT_TRUE(wait_for("no data: competing live session")) << tmux().capture();
    EXPECT_FALSE(wait_requests("cancelMktData", 1).empty());
}

}  // namespace
}  // namespace kestrel::testing
