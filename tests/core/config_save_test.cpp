/*
 * Tests Config::to_toml, Config::save and Config::load together. They check the exact key order
 * and section layout, that absent optionals and the username and password are left out, and that
 * files round-trip through save and load. They also check that a save replaces the whole file,
 * that an empty path goes under HOME, the wording of each failure, that a failed write leaves the
 * old file whole, and that saving through a symlink keeps the link and the file mode. Most tests
 * start from the fully populated full_config and work in a ScratchDir.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>

#include "kestrel/config.hpp"
#include "temp_files.hpp"

using namespace kestrel;
using kestrel::testing::EnvOverride;
using kestrel::testing::read_file;
using kestrel::testing::ScratchDir;
using kestrel::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Fills every section, including a username and password, so the tests can show that credentials
// never reach the text. The three hotkeys cover quantity only, quantity with a price offset, and
// neither.
Config full_config() {
    Config config;
    config.theme = "dark";
    // The last two values are the username and password, which to_toml is expected to leave out.
    config.broker = {BrokerType::Ibkr, "https://dx.example", "127.0.0.1:4002", 7, "user", "secret"};
    config.account = {"ACC-1", true};
    config.tui = {250, "~/logs/k.log", 5};
    config.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt},
                      {"Alt+1", "limit_sell", 2.0, 0.05},
                      {"Shift+X", "close_position", std::nullopt, std::nullopt}};
    return config;
}

}  // namespace

TEST(ConfigSave, WritesKeysInOrderWithoutCredentials) {
    auto text = full_config().to_toml();
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text,
              "theme = \"dark\"\n"
              "\n[broker]\n"
              "broker_type = \"ibkr\"\n"
              "base_url = \"https://dx.example\"\n"
              "gateway_address = \"127.0.0.1:4002\"\n"
              "client_id = 7\n"
              "\n[account]\n"
              "id = \"ACC-1\"\n"
              "allow_live = true\n"
              "\n[tui]\n"
              "refresh_ms = 250\n"
              "debug_log = \"~/logs/k.log\"\n"
              "max_quote_age_s = 5\n"
              "\n[[hotkeys]]\n"
              "key = \"Shift+!\"\n"
              "action = \"limit_buy\"\n"
              "quantity = 1.0\n"
              "\n[[hotkeys]]\n"
              "key = \"Alt+1\"\n"
              "action = \"limit_sell\"\n"
              "quantity = 2.0\n"
              "price_offset = 0.05\n"
              "\n[[hotkeys]]\n"
              "key = \"Shift+X\"\n"
              "action = \"close_position\"\n");
}

// Only base_url and username are set. Defaults with a value (broker type, allow_live, refresh_ms)
// are still written, while unset optionals and the username are omitted.
TEST(ConfigSave, AbsentOptionalsAreLeftOut) {
    Config config;
    config.broker.base_url = "u";
    config.broker.username = "user";
    auto text = config.to_toml();
    ASSERT_TRUE(text);
    for (const char* key : {"theme", "gateway_address", "client_id", "username", "password",
                            "id =", "debug_log", "secret_store", "max_quote_age_s"}) {
        EXPECT_THAT(*text, Not(HasSubstr(key))) << key;
    }
    for (const char* line : {"broker_type = \"dxtrade\"\n", "base_url = \"u\"\n",
                             "allow_live = false\n", "refresh_ms = 100\n"}) {
        EXPECT_THAT(*text, HasSubstr(line));
    }
}

// Each shape is saved, loaded and compared. The expected config drops username and password,
// because save never writes them, so they cannot load back.
TEST(ConfigSave, SaveThenLoadRoundTrips) {
    ScratchDir dir;
    Config tricky = full_config();
    // Quotes, backslash, control bytes and non-ASCII text must all survive escaping and
    // unescaping.
    tricky.broker.base_url = "quote \" backslash \\ tab \t newline \n bell \x07 é ☕";
    // A tiny value and a large negative value with a fractional part must read back as the same
    // doubles.
    tricky.hotkeys.push_back({"Ctrl+Space", "limit_buy", 1e-7, -123456789.125});
    Config no_hotkeys = full_config();
    no_hotkeys.hotkeys.clear();
    Config defaults;
    defaults.broker.base_url = "u";
    Config secret_service = defaults;
    secret_service.broker.secret_store = SecretStore::SecretService;
    Config ibkr_without_url = full_config();
    ibkr_without_url.broker.base_url.clear();

    for (const Config& config :
         {full_config(), tricky, no_hotkeys, defaults, secret_service, ibkr_without_url}) {
        // The same nested path is used on every pass, so the first save must create nested/dir and
        // later saves overwrite the file.
        const std::string path = dir.file("nested/dir/config.toml");
        ASSERT_TRUE(config.save(path));
        auto loaded = Config::load(path);
        ASSERT_TRUE(loaded) << loaded.error().text;
        Config expected = config;
        expected.broker.username.reset();
        expected.broker.password.reset();
        EXPECT_EQ(*loaded, expected);
    }
}

// The old file holds a comment, credentials, an unknown key and a 4096-byte comment line, so it is
// longer than the new text. The file must end up exactly equal to to_toml, with no leftover bytes
// or old lines.
TEST(ConfigSave, ReplacesTheWholeFile) {
    ScratchDir dir;
    const std::string path = dir.file("config.toml");
    write_file(path,
               "# comment\n[broker]\nbase_url = \"old\"\nusername = \"u\"\npassword = \"p\"\n"
               "unknown = 1\n" +
                   std::string(4096, '#') + "\n");
    auto loaded = Config::load(path);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->save(path));
    EXPECT_EQ(read_file(path), *loaded->to_toml());
}

TEST(ConfigSave, EmptyPathMeansDefaultPath) {
    ScratchDir dir;
    // HOME points into the scratch directory, so the default path resolves to
    // <scratch>/.config/kestrel/config.toml.
    EnvOverride home("HOME", dir.path().string());
    Config config;
    config.broker.base_url = "u";
    ASSERT_TRUE(config.save(std::string()));
    auto loaded = Config::load(dir.file(".config/kestrel/config.toml"));
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, config);
}

TEST(ConfigSave, Failures) {
    ScratchDir dir;
    Config config;
    config.broker.base_url = "u";

    const std::string blocker = dir.file("plain-file");
    write_file(blocker, "x");
    // A path component is a regular file, so directory creation fails, and the message names the
    // directory that could not be made.
    auto saved = config.save(blocker + "/sub/config.toml");
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().text,
                StartsWith("Failed to create config directory " + blocker + "/sub: "));

    // The target is an existing directory, so creating the directory succeeds but the write fails.
    saved = config.save(dir.path().string());
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().text, StartsWith("Failed to write " + dir.path().string() + ": "));

    // TOML integers are signed 64-bit, so INT64_MAX + 1 cannot be written. The error must name the
    // key, and no file may appear.
    config.tui.refresh_ms = static_cast<uint64_t>(INT64_MAX) + 1;
    const std::string path = dir.file("too-big.toml");
    saved = config.save(path);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().text, StartsWith("Failed to serialize config: "));
    EXPECT_THAT(saved.error().text, HasSubstr("refresh_ms"));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A text that would not load back is refused rather than written.
    config.tui.refresh_ms = 100;
    // A lone 0xE9 byte is not valid UTF-8, which TOML text requires.
    config.theme = "caf\xe9";
    saved = config.save(path);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().text, StartsWith("Failed to serialize config: "));
    EXPECT_THAT(saved.error().text, HasSubstr("theme"));
}

// The save is all or nothing: a write that fails half way (here the file-size limit stands in for
// a full disk) leaves the old file whole, loadable and alone in its directory.
TEST(ConfigSave, FailedWriteLeavesTheOldFileWhole) {
    ScratchDir dir;
    const std::string path = dir.file("config.toml");
    const std::string old_text =
        "[broker]\nbase_url = \"u\"\nusername = \"u\"\npassword = \"secret\"\n";
    write_file(path, old_text);
    Config config = full_config();

    // The current limit is kept so it can be restored right after the save.
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
    // test process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old_limit;
    // 16 bytes is smaller than full_config's text, so the write fails part way.
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    auto saved = config.save(path);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().text, StartsWith("Failed to write " + path + ": "));
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_TRUE(Config::load(path));
    // Exactly one entry means no temporary file was left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Saving through a symlink must write the target, keep the link as a link and keep the target's
// 0640 mode.
TEST(ConfigSave, KeepsTheModeAndTheLink) {
    ScratchDir dir;
    const std::string real = dir.file("real.toml");
    const std::string link = dir.file("link.toml");
    write_file(real, "[broker]\nbase_url = \"u\"\n");
    std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    // The link target is relative, so it resolves against the link's own directory.
    std::filesystem::create_symlink("real.toml", link);

    Config config = full_config();
    ASSERT_TRUE(config.save(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(real), *config.to_toml());
    EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
}
