// The real program in a terminal against a platform that misbehaves, a journal that is locked and
// a configuration on a full disk. Every case ends in a clear status text on a screen that still
// answers keys, loses no journal row, and gives the terminal back as it found it on quit.
// Standard error is the terminal and debugging is on, so every diagnostic line the faults cause
// must go to the debug log and never over the screen.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "demo_scenario.hpp"
#include "private_keyring.hpp"
#include "sim_process.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {
namespace {

using namespace std::chrono_literals;

// Two paper accounts, so a switch between them needs no live-account permission.
constexpr const char* kTwoAccountScenario = R"({
  "accounts": [{"id": "PA1", "accountCode": "DEMO1", "paperMoney": true, "cash": 100000,
                "routes": {"STOCK": "SMART"}},
               {"id": "PA2", "accountCode": "DEMO2", "paperMoney": true, "cash": 50000,
                "routes": {"STOCK": "SMART"}}],
  "current_account": "PA1",
  "symbols": [{"symbol": "AAPL", "id": 1001, "description": "Apple Inc.", "type": "STOCK",
               "exchange": "NASDAQ", "price": 189.50, "spread": 0.02}],
  "positions": [{"account": "PA1", "symbol": "AAPL", "quantity": 100, "cost_basis": 182.40}],
  "orders": [{"account": "PA1", "symbol": "AAPL", "side": "BUY", "quantity": 10, "type": "LIMIT",
              "limit_price": 150.00, "time_in_force": "DAY", "status": "WORKING"}],
  "prices_move": false,
  "fill_delay_ms": 600000
})";

// Generous: the machine may be busy building.
constexpr auto kSlow = 40s;

struct FaultInjection : ::testing::Test {
    std::unique_ptr<SimProcess> sim;
    ScratchDir home;
    std::unique_ptr<TmuxSession> tmux;

    std::string config_path() const { return home.file("cfg/config.toml"); }
    std::string journal_path() const { return home.file(".local/share/kestrel/orders.db"); }
    std::string pid_file() const { return home.file("program.pid"); }
    std::string debug_log() const { return home.file("debug.log"); }

    void SetUp() override {
        if (!private_keyring_available()) GTEST_SKIP() << kNoPrivateKeyring;
    }
    void TearDown() override { tmux.reset(); }  // ends the program with its terminal

    void start_sim(std::vector<std::string> faults, const char* scenario = kOnePositionScenario) {
        SimOptions options;
        options.faults = std::move(faults);
        options.scenario_json = scenario;
        sim = std::make_unique<SimProcess>(options);
    }

    // The configuration with the simulator's login, for the start-up import.
    void write_config(const std::string& extra = "") {
        std::filesystem::create_directories(home.path() / "cfg");
        write_file(config_path(), "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" +
                                      sim->base_url() +
                                      "\"\nusername = \"demo\"\npassword = \"demo\"\n" + extra +
                                      "[tui]\nrefresh_ms = 50\n");
    }

    // Runs the program with a private keyring in a mount namespace of its own; `setup` runs
    // there first, `after` once the program has ended. Then the pane says whether the terminal
    // is back in cooked mode.
    void launch(const std::string& setup = "", const std::string& after = "") {
        const std::string dir = shell_quote(home.path().string());
        const std::string program = "sh -c 'echo $$ > " + pid_file() + "; exec " + KESTREL_TUI_BIN +
                                    " --config " + config_path() + " --debug-log " + debug_log() +
                                    "'";
        const std::string script = setup + "cd " + dir + " && " + program + "; s=$?; " + after +
                                   "stty -a | tr ' ;' '\\n\\n' | grep -qx icanon && "
                                   "echo TTY-COOKED; exit $s";
        // Wide enough for a status text that names a path.
        tmux = std::make_unique<TmuxSession>("env HOME=" + dir + " TERM=screen KESTREL_DEBUG=1 " +
                                                 kPrivateKeyring + "--mount sh -c " +
                                                 shell_quote(script),
                                             200, 40);
        ASSERT_TRUE(wait_for("DISCONNECTED")) << tmux->capture();
    }

    // Waits for `text` on the screen, which must never show a diagnostic line ("[order] …") or
    // a sanitizer report.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = kSlow) {
        const bool found = tmux->wait_for(text, limit);
        expect_no_diagnostics_on_screen();
        return found;
    }

    void expect_no_diagnostics_on_screen() {
        static const std::regex diagnostic(
            R"(\[[a-z]+\] |runtime error: |ERROR: AddressSanitizer)");
        const std::string screen = tmux->capture();
        EXPECT_FALSE(std::regex_search(screen, diagnostic)) << screen;
    }

    std::string debug_log_text() const {
        std::ifstream in(debug_log());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void connect() {
        tmux->send_keys({"c"});
        ASSERT_TRUE(wait_for(" CONNECTED ")) << tmux->capture() << sim->output();
    }

    // Selects the AAPL position so the hotkeys have a symbol and a quote.
    void select_position() {
        ASSERT_TRUE(wait_for("Positions (1)")) << tmux->capture();
        tmux->send_keys({"j"});
        ASSERT_TRUE(wait_for("Ask ")) << tmux->capture();
    }

    // Opens a popup with `key` and waits for its `title`.
    void open_popup(const std::string& key, const std::string& title) {
        tmux->send_keys({key});
        ASSERT_TRUE(wait_for(title)) << tmux->capture();
    }

    // Closes the popup with Esc and waits until it is gone: a key sent right after Esc would
    // arrive as Alt plus that key.
    void close_popup(const std::string& title) {
        tmux->send_keys({"Escape"});
        ASSERT_TRUE(eventually([&] { return tmux->capture().find(title) == std::string::npos; }))
            << tmux->capture();
    }

    // Keys still change the screen: the order form opens and closes again.
    void expect_responsive() {
        open_popup("b", " Order Entry ");
        close_popup(" Order Entry ");
    }

    void quit_and_expect_restored(int expected_status = 0) {
        tmux->send_keys({"q"});
        auto status = tmux->wait_exit(kSlow);
        ASSERT_TRUE(status) << tmux->capture();
        EXPECT_EQ(*status, expected_status) << tmux->capture();
        expect_restored();
    }

    void expect_restored() {
        EXPECT_TRUE(wait_for("TTY-COOKED", 5s)) << tmux->capture();
        EXPECT_EQ(tmux->pane_format("#{alternate_on}"), "0");
        EXPECT_EQ(tmux->pane_format("#{cursor_flag}"), "1");
    }

    // Order ids the journal holds (every version counts once).
    std::set<std::string> journaled_order_ids() {
        std::set<std::string> ids;
        try {
            SQLite::Database db(journal_path(), SQLite::OPEN_READONLY, 5000);
            SQLite::Statement q(db, "SELECT order_id FROM orders");
            while (q.executeStep()) ids.insert(q.getColumn(0).getString());
        } catch (const std::exception&) {
            // Not there yet.
        }
        return ids;
    }

    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::seconds limit = kSlow) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
};

TEST_F(FaultInjection, RefusedLogin) {
    start_sim({"login-refused"});
    write_config();
    launch();
    tmux->send_keys({"c"});
    EXPECT_TRUE(wait_for("Connection failed: login failed: Login failed")) << tmux->capture();
    tmux->send_keys({"r"});
    EXPECT_TRUE(wait_for("Not connected")) << tmux->capture();
    quit_and_expect_restored();
}

TEST_F(FaultInjection, RejectedOrderAfterAFailingPreCheck) {
    start_sim({"precheck-500", "order-rejected"});
    write_config();
    launch();
    connect();
    select_position();
    tmux->send_keys({"!"});
    EXPECT_TRUE(wait_for("Buy error: rejected: HTTP 400 from")) << tmux->capture();
    EXPECT_EQ(sim->wait_for("POST", "/api/orders/single").size(), 1u);
    // The connector's order lines were written, to the debug log.
    EXPECT_NE(debug_log_text().find("[order] pre-check "), std::string::npos) << debug_log_text();
    expect_responsive();
    quit_and_expect_restored();
}

TEST_F(FaultInjection, SlowAnswers) {
    start_sim({"slow-answers"});
    write_config();
    launch();
    connect();
    select_position();
    // The selection's requests are held 3 s each: a key that waits behind them longer than a
    // second is refused and said, never sent late. Once they are answered, the next one goes out.
    tmux->send_keys({"!"});
    const std::string sent = "Buy AAPL ×1 @ 189.51 → ";
    const std::string refused = "Order not sent: waited too long";
    ASSERT_TRUE(eventually([&] {
        const std::string screen = tmux->capture();
        return screen.find(sent) != std::string::npos || screen.find(refused) != std::string::npos;
    }, kSlow)) << tmux->capture();
    if (tmux->capture().find(refused) != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::seconds(4));  // the held answers come back
        tmux->send_keys({"!"});
        EXPECT_TRUE(wait_for(sent)) << tmux->capture();
    }
    expect_responsive();
    quit_and_expect_restored();
}

TEST_F(FaultInjection, RefusedAccountSwitchKeepsTradingOnTheOldAccount) {
    start_sim({"switch-403"}, kTwoAccountScenario);
    write_config("[account]\nid = \"PA1\"\n");
    launch();
    connect();
    open_popup("a", " Switch Account ");
    tmux->send_keys({"j", "Enter"});
    EXPECT_TRUE(wait_for("Switch error: HTTP error: HTTP 403 from")) << tmux->capture();
    select_position();
    tmux->send_keys({"!"});
    ASSERT_TRUE(wait_for("Buy AAPL")) << tmux->capture();
    auto orders = sim->wait_for("POST", "/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(orders[0].body).at("accountId"), "PA1");
    EXPECT_NE(debug_log_text().find("[auth] switch_account got 403 for account PA2"),
              std::string::npos)
        << debug_log_text();
    quit_and_expect_restored();
}

TEST_F(FaultInjection, PackedAndGarbageFramesLoseNoOrder) {
    start_sim({"packed-frames"}, kTwoAccountScenario);
    write_config();
    launch();
    connect();
    // The working order of the scenario arrives in a frame shared with a heartbeat.
    ASSERT_TRUE(wait_for("Orders (1)")) << tmux->capture();
    select_position();
    tmux->send_keys({"!"});
    ASSERT_TRUE(wait_for("Buy AAPL")) << tmux->capture();
    EXPECT_TRUE(wait_for("Orders (2)")) << tmux->capture();
    // Both orders, whose client order ids hold a "|", reach the journal.
    EXPECT_TRUE(eventually([&] { return journaled_order_ids().size() == 2; }))
        << journaled_order_ids().size();
    expect_responsive();
    quit_and_expect_restored();
}

TEST_F(FaultInjection, HostileTextsNeverReachTheTerminal) {
    start_sim({"hostile-texts", "order-rejected"});
    write_config();
    launch();
    const std::string title = tmux->pane_format("#{pane_title}");
    connect();
    select_position();
    open_popup("a", " Switch Account ");  // the account list shows the poisoned account code
    EXPECT_TRUE(wait_for("DEMO1")) << tmux->capture();
    close_popup(" Switch Account ");
    tmux->send_keys({"!"});  // the refusal's message is poisoned and not UTF-8
    EXPECT_TRUE(wait_for("Buy error: rejected: HTTP 400 from")) << tmux->capture();
    EXPECT_EQ(tmux->pane_format("#{pane_title}"), title);
    EXPECT_EQ(tmux->pane_format("#{alternate_on}"), "1");
    EXPECT_TRUE(wait_for(" CONNECTED ", 1s)) << tmux->capture();
    expect_responsive();
    quit_and_expect_restored();
}

TEST_F(FaultInjection, LockedJournalKeepsItsRowsAndSaysSo) {
    start_sim({}, kTwoAccountScenario);
    write_config();
    launch();
    connect();
    select_position();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(journal_path()); }));
    auto lock = std::make_unique<SQLite::Database>(journal_path(), SQLite::OPEN_READWRITE, 5000);
    lock->exec("BEGIN IMMEDIATE");
    tmux->send_keys({"!"});
    ASSERT_TRUE(wait_for("Buy AAPL")) << tmux->capture();
    EXPECT_TRUE(wait_for("Journal error: ")) << tmux->capture();
    EXPECT_TRUE(wait_for("database is locked")) << tmux->capture();
    tmux->send_keys({"@"});  // a second order while the journal waits
    ASSERT_TRUE(wait_for("Orders (3)")) << tmux->capture();
    expect_responsive();

    lock->exec("COMMIT");
    lock.reset();
    EXPECT_TRUE(eventually([&] {
        return tmux->capture().find("Journal error") == std::string::npos;
    })) << tmux->capture();
    // The scenario's order and the two new ones.
    EXPECT_TRUE(eventually([&] { return journaled_order_ids().size() == 3; }))
        << journaled_order_ids().size();
    quit_and_expect_restored();
}

TEST_F(FaultInjection, FullDiskForTheConfiguration) {
    start_sim({});
    write_config();
    // A disk of 64 kB in the program's own mount namespace, filled before it starts: the
    // start-up import cannot rewrite the file without the password.
    const std::string cfg = shell_quote(home.file("cfg"));
    const std::string saved = shell_quote(home.file("config.saved"));
    launch("cp " + cfg + "/config.toml " + saved + " && mount -t tmpfs -o size=64k tmpfs " + cfg +
               " && cp " + saved + " " + cfg + "/config.toml && (dd if=/dev/zero of=" + cfg +
               "/fill bs=4k 2>/dev/null; true) && ",
           // The old file is whole and alone: no half-written copy beside it.
           "grep -q '^base_url' " + cfg +
               "/config.toml && echo CONFIG-INTACT; echo FILES: $(ls -A " + cfg + "); ");
    EXPECT_TRUE(wait_for("the file still holds the password")) << tmux->capture();
    EXPECT_TRUE(wait_for("No space left on device")) << tmux->capture();
    // The settings form cannot save either, and says so.
    open_popup("Escape", " Configuration ");
    tmux->send_keys({"Enter"});
    EXPECT_TRUE(wait_for("Save error: ")) << tmux->capture();
    close_popup(" Configuration ");
    // Still usable: the login went to the keyring.
    connect();
    quit_and_expect_restored();
    EXPECT_TRUE(wait_for("CONFIG-INTACT", 5s)) << tmux->capture();
    EXPECT_TRUE(wait_for("FILES: config.toml fill", 5s)) << tmux->capture();
}

TEST_F(FaultInjection, CrashGivesTheTerminalBack) {
    start_sim({});
    write_config();
    // The signal sent below is no memory fault: the sanitizer leaves it to the program's own
    // handler and the default action, as in a build without sanitizers, and reports nothing.
    launch("export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0\"; ");
    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream(pid_file()) >> pid;
        return pid > 0;
    }));
    ASSERT_EQ(::kill(pid, SIGSEGV), 0);
    auto status = tmux->wait_exit(kSlow);
    ASSERT_TRUE(status) << tmux->capture();
    EXPECT_NE(*status, 0);
    expect_restored();
}

}  // namespace
}  // namespace kestrel::testing
