// Runs against the real kernel keyring, under a service name of its own that it removes again.
#include "kestrel/credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "kestrel/config.hpp"
#include "temp_files.hpp"

using namespace kestrel;
using kestrel::testing::read_file;
using kestrel::testing::ScratchDir;
using kestrel::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Pair = std::pair<std::string, std::string>;

// Gives each test a service name built from the pid and a counter, so tests and parallel runs
// never share keyring entries. The destructor deletes whatever a test stored.
class Credentials : public ::testing::Test {
  protected:
    Credentials() {
        // The counter is static, so it is shared by every fixture instance in the process.
        static std::atomic<int> counter = 0;
        service_ = "kestrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    }
    ~Credentials() override { delete_credentials(service_); }

    std::string service_;
};

}  // namespace

TEST_F(Credentials, SavedPairLoadsBackAndReplacesTheOldOne) {
    ASSERT_TRUE(save_credentials("alice", "pa ss", service_));
    EXPECT_EQ(load_credentials(service_), Pair("alice", "pa ss"));

    // Saving again replaces both entries; the password here is non-ASCII UTF-8.
    ASSERT_TRUE(save_credentials("bob", "s3cr\xc3\xa9t", service_));
    EXPECT_EQ(load_credentials(service_), Pair("bob", "s3cr\xc3\xa9t"));
}

// The username is looked up first, so an empty store fails on it. The text must carry a reason
// after the prefix.
TEST_F(Credentials, NothingStoredFailsOnTheUsername) {
    auto loaded = load_credentials(service_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ErrorKind::Config);
    EXPECT_THAT(loaded.error().text, StartsWith("Failed to load username from keyring: "));
    EXPECT_GT(loaded.error().text.size(),
              std::string("Failed to load username from keyring: ").size());
}

// An empty password removes only the password entry, so the load gets past the username and fails
// on the password.
TEST_F(Credentials, EmptySecretClearsTheEntry) {
    ASSERT_TRUE(save_credentials("alice", "pw", service_));
    ASSERT_TRUE(save_credentials("alice", "", service_));
    auto loaded = load_credentials(service_);
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().text, StartsWith("Failed to load password from keyring: "));
}

TEST_F(Credentials, DeleteRemovesBoth) {
    ASSERT_TRUE(save_credentials("alice", "pw", service_));
    delete_credentials(service_);
    EXPECT_FALSE(load_credentials(service_));
    // A uid of -1 means the calling user. A negative result means no persistent keyring, and the
    // search then uses the user keyring.
    const long persistent = keyctl_get_persistent(-1, KEY_SPEC_USER_KEYRING);
    const key_serial_t ring = persistent >= 0 ? persistent : KEY_SPEC_USER_KEYRING;
    // Checks the kernel directly that the "<service>:password" key is gone, not just that loading
    // fails.
    EXPECT_LT(keyctl_search(ring, "user", (service_ + ":password").c_str(), 0), 0);
}

// A program that saves and exits must leave the pair for the next run.
TEST_F(Credentials, OutliveTheProcessThatSavedThem) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child at once, so its copy of the fixture never runs delete_credentials on
    // the saved pair.
    if (child == 0) _exit(save_credentials("carol", "pw", service_) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(load_credentials(service_), Pair("carol", "pw"));

    // Where a persistent keyring exists, the username is expected to be stored there, which is
    // what lets it outlive the saving process.
    const long persistent = keyctl_get_persistent(-1, KEY_SPEC_USER_KEYRING);
    if (persistent >= 0) {
        EXPECT_GE(keyctl_search(persistent, "user", (service_ + ":username").c_str(), 0), 0);
    }
}

// Processes under an anonymous session keyring (not linked to the user keyring) share the pair too.
TEST_F(Credentials, WorkUnderAnAnonymousSessionKeyring) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Joining a new anonymous session keyring detaches the child from the parent's session.
        // The exit codes 2, 3 and 4 tell which step failed.
        if (keyctl_join_session_keyring(nullptr) < 0) _exit(2);
        if (!save_credentials("erin", "pw", service_)) _exit(3);
        _exit(load_credentials(service_) == Pair("erin", "pw") ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent, in its own session, must still see what the child saved.
    EXPECT_EQ(load_credentials(service_), Pair("erin", "pw"));
}

TEST_F(Credentials, ImportMovesBothOutOfTheFile) {
    ScratchDir dir;
    const std::string path = dir.file("config.toml");
    write_file(path, "[broker]\nbase_url = \"u\"\nusername = \"dave\"\npassword = \"pw\"\n");
    auto config = Config::load(path);
    ASSERT_TRUE(config);

    // Import stores the pair in the keyring, clears both fields in the config and rewrites the
    // file without them. The rewritten file must load back equal to the cleared config.
    import_credentials_from_config(*config, path, service_);

    EXPECT_FALSE(config->broker.username || config->broker.password);
    EXPECT_EQ(load_credentials(service_), Pair("dave", "pw"));
    const std::string rewritten = read_file(path);
    EXPECT_THAT(rewritten, Not(HasSubstr("username")));
    EXPECT_THAT(rewritten, Not(HasSubstr("password")));
    auto reloaded = Config::load(path);
    ASSERT_TRUE(reloaded) << reloaded.error().text;
    EXPECT_EQ(*reloaded, *config);
}

// A missing or empty username or password means nothing is stored and the file is left byte for
// byte. The in-memory fields still end up cleared.
TEST_F(Credentials, ImportNeedsBothNonEmpty) {
    const char* files[] = {
        "[broker]\nbase_url = \"u\"\nusername = \"dave\"\n",
        "[broker]\nbase_url = \"u\"\npassword = \"pw\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"dave\"\npassword = \"\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"pw\"\n",
    };
    ScratchDir dir;
    const std::string path = dir.file("config.toml");
    for (const char* content : files) {
        SCOPED_TRACE(content);
        write_file(path, content);
        auto config = Config::load(path);
        ASSERT_TRUE(config);

        import_credentials_from_config(*config, path, service_);

        EXPECT_FALSE(config->broker.username || config->broker.password);
        EXPECT_FALSE(load_credentials(service_));
        EXPECT_EQ(read_file(path), content);
    }
}
