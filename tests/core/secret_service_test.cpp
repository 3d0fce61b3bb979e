// The Secret Service store against a real gnome-keyring-daemon on a private session bus.
//
// The outer test starts `dbus-run-session` with a keyring daemon whose files live in a scratch
// directory, and runs this program again inside it for the tests named InsideKeyringSession.
// Where those programs are missing the tests are skipped with a message.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kestrel/credentials.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

using namespace kestrel;
using kestrel::testing::EnvOverride;
using kestrel::testing::ScratchDir;
using kestrel::testing::shell_quote;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using Pair = std::pair<std::string, std::string>;
constexpr SecretStore kStore = SecretStore::SecretService;
constexpr const char* kInsideSession = "KESTREL_TEST_INSIDE_KEYRING_SESSION";

bool have_program(const char* name) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

// Runs the tests matching `filter` inside a fresh session bus with an unlocked keyring kept in
// `home`; the keyring daemon is stopped before the session ends. Returns the exit status.
int run_inside_keyring_session(const std::string& filter, const ScratchDir& home) {
    const std::string self = ::testing::internal::GetArgvs()[0];
    const std::string dir = shell_quote(home.path().string());
    // The daemon is ready once it owns the Secret Service name on the bus.
    const std::string wait_ready =
        "for i in $(seq 200); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
        "2>/dev/null | grep -q true && break; sleep 0.05; done; ";
    const std::string script =
        "mkdir -p " + dir + "/run && chmod 700 " + dir + "/run && " + "export HOME=" + dir +
        " XDG_DATA_HOME=" + dir + "/data XDG_RUNTIME_DIR=" + dir +
        "/run && (printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets "
        ">/dev/null 2>&1 & keyring=$!; " +
        wait_ready + kInsideSession + "=1 " + shell_quote(self) +
        " --gtest_filter=" + shell_quote(filter) +
        " 2>&3; status=$?; kill $keyring; wait $keyring 2>/dev/null; exit $status)";
    // The bus daemon's complaints (it may not raise its file limit) are noise here: only the
    // tests' own standard error (descriptor 3 inside) reaches the output.
    const std::string command =
        "dbus-run-session -- sh -c " + shell_quote(script) + " 3>&2 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SecretService : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv(kInsideSession) != nullptr) return;
        for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"}) {
            if (!have_program(program)) {
                GTEST_SKIP() << program << " is missing (Debian packages dbus, gnome-keyring)";
            }
        }
    }
    bool inside() const { return std::getenv(kInsideSession) != nullptr; }
    const std::string service_ = "kestrel-test-" + std::to_string(::getpid());
};

}  // namespace

TEST_F(SecretService, RoundTripInsideAKeyringSession) {
    if (inside()) GTEST_SKIP() << "already inside";
    ScratchDir home;
    EXPECT_EQ(run_inside_keyring_session("SecretService.InsideKeyringSessionRoundTrip", home), 0);
}

// A second daemon started on the same files finds the login the first one stored: the store
// keeps it on disk, where it survives a reboot.
TEST_F(SecretService, TheLoginOutlivesTheKeyringDaemon) {
    if (inside()) GTEST_SKIP() << "already inside";
    ScratchDir home;
    ASSERT_EQ(run_inside_keyring_session("SecretService.InsideKeyringSessionStore", home), 0);
    EXPECT_EQ(run_inside_keyring_session("SecretService.InsideKeyringSessionFind", home), 0);
}

TEST_F(SecretService, InsideKeyringSessionRoundTrip) {
    if (!inside()) GTEST_SKIP() << "runs inside RoundTripInsideAKeyringSession";
    auto nothing = load_credentials(service_, kStore);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text,
              fmt::format("Failed to load username from keyring: {}", kNoStoredEntry));
    EXPECT_TRUE(is_missing_login(nothing.error()));

    ASSERT_TRUE(save_credentials("alice", "pa ss", service_, kStore));
    EXPECT_EQ(load_credentials(service_, kStore), Pair("alice", "pa ss"));
    ASSERT_TRUE(save_credentials("bob", "s3cr\xc3\xa9t", service_, kStore));
    EXPECT_EQ(load_credentials(service_, kStore), Pair("bob", "s3cr\xc3\xa9t"));
    // The kernel keyring is a different store.
    EXPECT_FALSE(load_credentials(service_, SecretStore::Kernel));

    // An empty password removes that entry only.
    ASSERT_TRUE(save_credentials("bob", "", service_, kStore));
    EXPECT_EQ(load_credential("username", service_, kStore), "bob");
    auto password = load_credential("password", service_, kStore);
    ASSERT_FALSE(password);
    EXPECT_TRUE(is_missing_login(password.error()));

    delete_credentials(service_, kStore);
    EXPECT_FALSE(load_credential("username", service_, kStore));
}

TEST_F(SecretService, InsideKeyringSessionStore) {
    if (!inside()) GTEST_SKIP() << "runs inside TheLoginOutlivesTheKeyringDaemon";
    ASSERT_TRUE(save_credentials("carol", "pw", "kestrel-test-kept", kStore));
}

TEST_F(SecretService, InsideKeyringSessionFind) {
    if (!inside()) GTEST_SKIP() << "runs inside TheLoginOutlivesTheKeyringDaemon";
    EXPECT_EQ(load_credentials("kestrel-test-kept", kStore), Pair("carol", "pw"));
}

// Without a session bus the store answers with an error; nothing crashes.
TEST(SecretServiceUnreachable, EveryOperationFailsWithAClearError) {
    EnvOverride no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-test-bus");
    EnvOverride no_display("DISPLAY", std::nullopt);
    auto loaded = load_credentials("kestrel-test-unreachable", kStore);
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().text, StartsWith("Failed to load username from keyring: "));
    EXPECT_FALSE(is_missing_login(loaded.error()));
    auto saved = save_credentials("u", "p", "kestrel-test-unreachable", kStore);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().text, StartsWith("Failed to save username to keyring: "));
    EXPECT_GT(saved.error().text.size(),
              std::string("Failed to save username to keyring: ").size());
}
