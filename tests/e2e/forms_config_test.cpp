// The configuration editor in the real program: the file named by --config is the one rewritten.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

// An IBKR configuration, so saving never reaches the secret store.
struct EditorProgramTest : ::testing::Test {
    // Declared before config_file on purpose: members are built in declaration order, and
    // config_file's initializer calls home.file().
    ScratchDir home;
    std::string config_file = home.file("custom.toml");
    std::unique_ptr<TmuxSession> tmux;

    void SetUp() override {
        // The values checked later are client_id 77, which a save must keep, and account ACC1,
        // which the tests edit.
        write_file(config_file,
                   "[broker]\n"
                   "broker_type = \"ibkr\"\n"
                   "base_url = \"\"\n"
                   "gateway_address = \"127.0.0.1:1\"\n"
                   "client_id = 77\n"
                   "[account]\n"
                   "id = \"ACC1\"\n"
                   "[tui]\n"
                   "refresh_ms = 50\n");
        const std::string dir = shell_quote(home.path().string());
        // HOME points at the scratch directory, so a save to the home-based config path would land
        // where the save test can look for it.
        tmux = std::make_unique<TmuxSession>("cd " + dir + " && env HOME=" + dir + " TERM=screen " +
                                             shell_quote(KESTREL_TUI_BIN) + " --config " +
                                             shell_quote(config_file));
        // Keys are sent only after the disconnected main screen is drawn.
        ASSERT_TRUE(tmux->wait_for("DISCONNECTED")) << tmux->capture();
    }

    // Polls up to 200 times 50 ms, about ten seconds, for the popup's " Configuration " title to
    // leave the screen.
    bool popup_closed() {
        for (int i = 0; i < 200; ++i) {
            if (tmux->capture().find(" Configuration ") == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(EditorProgramTest, SavingRewritesTheFileGivenOnTheCommandLine) {
    // Escape on the main screen opens the configuration popup.
    tmux->send_keys({"Escape"});
    ASSERT_TRUE(tmux->wait_for(" Configuration ")) << tmux->capture();
    ASSERT_TRUE(tmux->wait_for("ACC1")) << tmux->capture();
    // Broker → Gateway → Client ID → Account.
    tmux->send_keys({"Tab", "Tab", "Tab"});
    // Four backspaces clear the four characters of "ACC1" before "ACC2" is typed.
    tmux->send_keys({"BSpace", "BSpace", "BSpace", "BSpace", "A", "C", "C", "2"});
    ASSERT_TRUE(tmux->wait_for("ACC2")) << tmux->capture();
    tmux->send_keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("Config saved")) << tmux->capture();

    const std::string written = read_file(config_file);
    EXPECT_NE(written.find("\"ACC2\""), std::string::npos) << written;
    // A field nobody edited must survive the rewrite.
    EXPECT_NE(written.find("client_id = 77"), std::string::npos) << written;
    // The default file under HOME must not exist: only the --config file is written.
    EXPECT_FALSE(fs::exists(home.path() / ".config" / "kestrel" / "config.toml"));

    tmux->send_keys({"q"});
    // q quits the program, which must exit with status 0.
    EXPECT_EQ(tmux->wait_exit(), 0);
}

TEST_F(EditorProgramTest, EscDiscardsTheEdits) {
    const std::string before = read_file(config_file);
    tmux->send_keys({"Escape"});
    ASSERT_TRUE(tmux->wait_for(" Configuration ")) << tmux->capture();
    tmux->send_keys({"Tab", "Tab", "Tab", "X"});
    ASSERT_TRUE(tmux->wait_for("ACC1X")) << tmux->capture();
    // Escape inside the popup closes it without saving.
    tmux->send_keys({"Escape"});
    ASSERT_TRUE(popup_closed()) << tmux->capture();
    // Opening again starts from the configuration, not from the discarded edit.
    tmux->send_keys({"Escape"});
    ASSERT_TRUE(tmux->wait_for(" Configuration ")) << tmux->capture();
    EXPECT_EQ(tmux->capture().find("ACC1X"), std::string::npos) << tmux->capture();
    // The discarded edit must not reach the file: it stays byte for byte as before.
    EXPECT_EQ(read_file(config_file), before);
}

}  // namespace
}  // namespace kestrel::testing
