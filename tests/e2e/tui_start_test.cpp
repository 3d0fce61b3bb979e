// The real program in a terminal: start screen, a refused connection, and quitting.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <filesystem>
#include <string>

#include "private_keyring.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {
namespace {

// A 127.0.0.1 port that nothing listens on: bound once to get a free number, then released.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The program with HOME in a scratch directory holding a configuration for a dead platform,
// given `login` lines for the [broker] table.
std::unique_ptr<TmuxSession> start_program(const ScratchDir& home, const std::string& login,
                                           const std::string& launcher) {
    const auto config_dir = home.path() / ".config" / "kestrel";
    std::filesystem::create_directories(config_dir);
    write_file((config_dir / "config.toml").string(),
               "[broker]\n"
               "broker_type = \"dxtrade\"\n"
               "base_url = \"http://127.0.0.1:" +
                   std::to_string(closed_port()) + "\"\n" + login +
                   "[tui]\n"
                   "refresh_ms = 50\n");
    return std::make_unique<TmuxSession>("cd " + shell_quote(home.path().string()) +
                                         " && env HOME=" + shell_quote(home.path().string()) +
                                         " TERM=screen " + launcher + shell_quote(KESTREL_TUI_BIN));
}

struct ProgramTest : ::testing::Test {
    ScratchDir home;
    std::unique_ptr<TmuxSession> tmux;

    void SetUp() override {
        // With a private keyring the program gets a login and really reaches for the dead port.
        const bool keyring = private_keyring_available();
        tmux = start_program(home, keyring ? "username = \"demo\"\npassword = \"demo\"\n" : "",
                             keyring ? kPrivateKeyring : "");
        ASSERT_TRUE(tmux->wait_for("DISCONNECTED")) << tmux->capture();
    }
};

// A first start with nothing stored: the status line says where the login goes, and the
// settings form says how long the kernel keyring keeps it.
TEST(ProgramWithoutLogin, ConnectSaysWhereToEnterTheLogin) {
    if (!private_keyring_available()) GTEST_SKIP() << kNoPrivateKeyring;
    ScratchDir home;
    auto tmux = start_program(home, "", kPrivateKeyring);
    ASSERT_TRUE(tmux->wait_for("DISCONNECTED")) << tmux->capture();
    tmux->send_keys({"c"});
    ASSERT_TRUE(tmux->wait_for("No stored login — press Esc to enter it in the settings"))
        << tmux->capture();
    tmux->send_keys({"Escape"});
    ASSERT_TRUE(tmux->wait_for(" Configuration ")) << tmux->capture();
    EXPECT_TRUE(tmux->wait_for("kernel keyring: kept until reboot or 3 days unused"))
        << tmux->capture();
}

TEST_F(ProgramTest, StartScreen) {
    const auto rows = tmux->lines();
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows[0].rfind(" dxTrade   press c to connect   DISCONNECTED ", 0), 0u) << rows[0];
    const std::string& status = rows.back();
    EXPECT_EQ(status.rfind(" c:connect  Esc:config  q:quit", 0), 0u) << status;
    ASSERT_EQ(status.size(), 120u);
    EXPECT_EQ(status.substr(120 - 20), "v0.9.114 (ec5463a5) ");
    EXPECT_EQ(tmux->pane_format("#{alternate_on}"), "1");

    // The badge is White on Red, bold.
    const std::string coloured = tmux->capture(true);
    const auto badge = coloured.find(" DISCONNECTED ");
    ASSERT_NE(badge, std::string::npos);
    const std::string before =
        coloured.substr(badge > 24 ? badge - 24 : 0, badge < 24 ? badge : 24);
    EXPECT_NE(before.find("41"), std::string::npos) << before;
}

TEST_F(ProgramTest, ConnectingToAClosedPortFails) {
    tmux->send_keys({"c"});
    // A refused TCP connection is a transport error of the login request.
    const char* expected =
        private_keyring_available() ? " Connection failed: HTTP error: " : " Connection failed: ";
    ASSERT_TRUE(tmux->wait_for(expected)) << tmux->capture();
    EXPECT_TRUE(tmux->wait_for("DISCONNECTED"));
    // Still responsive: another attempt starts.
    tmux->send_keys({"c"});
    EXPECT_TRUE(tmux->wait_for("Connection failed: ")) << tmux->capture();
}

TEST_F(ProgramTest, QuitRestoresTheTerminal) {
    tmux->send_keys({"q"});
    EXPECT_EQ(tmux->wait_exit(), 0) << tmux->capture();
    EXPECT_EQ(tmux->pane_format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux->pane_format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux->capture().find("DISCONNECTED"), std::string::npos);
}

TEST_F(ProgramTest, UnknownKeysAndModifiedQuit) {
    tmux->send_keys({"%", "F5", "Z"});
    tmux->send_keys({"M-q"});  // Alt+Q quits like "q"
    EXPECT_EQ(tmux->wait_exit(), 0) << tmux->capture();
}

}  // namespace
}  // namespace kestrel::testing
