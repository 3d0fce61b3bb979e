/*
 * Tests how configuration is read. Config::parse turns TOML text plus a display path into a Config
 * or an Error, Config::load adds reading the file, and default_config_path derives the location
 * from HOME. Each accepted case applies its edits to a minimal config and compares whole structs,
 * so every field it does not edit must still hold its default. Each rejected case checks the error
 * kind, the "Failed to parse <path>: " prefix, and substrings naming the field, its place and the
 * value found. The load tests build real files, symlinks and permissions in a scratch directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "kestrel/config.hpp"
#include "temp_files.hpp"

using namespace kestrel;
using kestrel::testing::EnvOverride;
using kestrel::testing::ScratchDir;
using kestrel::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// This is the baseline for every accepted case. Only base_url is set, so all other fields hold
// Config's defaults, including the built-in hotkeys.
Config minimal_config(std::string base_url) {
    Config config;
    config.broker.base_url = std::move(base_url);
    return config;
}

struct AcceptedCase {
    const char* name;
    const char* toml;
    // These edits turn the baseline into what the TOML should parse to. An empty lambda means the
    // file yields exactly the baseline.
    std::function<void(Config&)> expected_changes;  // applied to the minimal "http://h" config
};

struct RejectedCase {
    const char* name;
    const char* toml;
    // Every substring must appear in the error text, and their order is not checked.
    std::vector<std::string> reason_parts;
};

}  // namespace

TEST(ConfigParse, AcceptedFilesWithTheirDefaults) {
    // Several cases sit on exact edges. client_id INT32_MIN is the lowest value accepted, and
    // refresh_ms 9223372036854775807 is the largest signed 64-bit integer, the top of what a TOML
    // integer can hold. secret_store = "kernel" and a bare [tui] table parse to the same values as
    // leaving them out.
    const AcceptedCase cases[] = {
        {"only base_url", "[broker]\nbase_url = \"http://h\"\n", [](Config&) {}},
        {"ibkr without base_url",
         "[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"127.0.0.1:4002\"\n",
         [](Config& c) {
             c.broker.broker_type = BrokerType::Ibkr;
             // The IBKR case gives no base_url, so base_url parses as empty instead of being
             // required.
             c.broker.base_url.clear();
             c.broker.gateway_address = "127.0.0.1:4002";
         }},
        {"every key",
         "theme = \"dark\"\n"
         "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://h\"\n"
         "gateway_address = \"127.0.0.1:4002\"\nclient_id = -2147483648\n"
         "username = \"u\"\npassword = \"p\"\nsecret_store = \"secret-service\"\n"
         "[account]\nid = \"A1\"\nallow_live = true\n"
         "[tui]\nrefresh_ms = 250\ndebug_log = \"~/k.log\"\nmax_quote_age_s = 5\n"
         "[[hotkeys]]\nkey = \"F\"\naction = \"limit_buy\"\nquantity = 3.5\nprice_offset = -0.1\n",
         [](Config& c) {
             c.theme = "dark";
             // The fields in order are type, base_url, gateway_address, client_id, username,
             // password and secret_store.
             c.broker = {
                 BrokerType::Ibkr,          "http://h", "127.0.0.1:4002", INT32_MIN, "u", "p",
                 SecretStore::SecretService};
             c.account = {"A1", true};
             // The fields in order are refresh_ms, debug_log and max_quote_age_s.
             c.tui = {250, "~/k.log", 5};
             // The fields in order are key, action, quantity and price_offset. Any [[hotkeys]]
             // entry replaces the whole default list instead of adding to it.
             c.hotkeys = {{"F", "limit_buy", 3.5, -0.1}};
         }},
        {"kernel keyring named", "[broker]\nbase_url = \"http://h\"\nsecret_store = \"kernel\"\n",
         [](Config&) {}},
        {"tui table without refresh_ms", "[broker]\nbase_url = \"http://h\"\n[tui]\n",
         [](Config&) {}},
        {"empty hotkeys array stays empty", "hotkeys = []\n[broker]\nbase_url = \"http://h\"\n",
         [](Config& c) { c.hotkeys.clear(); }},
        {"hotkey without quantity or offset",
         "[broker]\nbase_url = \"http://h\"\n[[hotkeys]]\nkey = \"Alt+9\"\naction = "
         "\"close_half\"\n",
         [](Config& c) {
             // Leaving quantity and price_offset out gives nullopt, not zero.
             c.hotkeys = {{"Alt+9", "close_half", std::nullopt, std::nullopt}};
         }},
        {"integer quantity reads as a number",
         "[broker]\nbase_url = \"http://h\"\n[[hotkeys]]\nkey = \"k\"\naction = \"limit_buy\"\n"
         "quantity = 2\n",
         [](Config& c) {
             // A TOML integer is accepted where a number is expected and widened to 2.0.
             c.hotkeys = {{"k", "limit_buy", 2.0, std::nullopt}};
         }},
        {"unknown keys at every level are ignored",
         "colour = 1\n[broker]\nbase_url = \"http://h\"\nextra = true\n[account]\nnick = \"x\"\n"
         "[tui]\nfps = 60\n[[hotkeys]]\nkey = \"k\"\naction = \"close_half\"\nnote = \"n\"\n"
         "[other]\nx = 1\n",
         [](Config& c) {
             // The extra "note" key does not stop the entry from parsing, and the stray [other]
             // table leaves no trace in the result.
             c.hotkeys = {{"k", "close_half", std::nullopt, std::nullopt}};
         }},
        {"largest refresh_ms",
         "[broker]\nbase_url = \"http://h\"\n[tui]\nrefresh_ms = 9223372036854775807\n",
         [](Config& c) { c.tui.refresh_ms = 9223372036854775807ULL; }},
    };
    // SCOPED_TRACE labels any failure with the case name. ASSERT_TRUE ends the test at the first
    // case that fails to parse and prints its error.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto parsed = Config::parse(test.toml, "c.toml");
        ASSERT_TRUE(parsed) << parsed.error().text;
        Config expected = minimal_config("http://h");
        test.expected_changes(expected);
        EXPECT_EQ(*parsed, expected);
    }
}

TEST(ConfigParse, MinimalFileGetsEveryDefault) {
    auto parsed = Config::parse("[broker]\nbase_url = \"http://h\"\n", "c.toml");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->broker.broker_type, BrokerType::DxTrade);
    // These four are optional and stay unset when their keys are absent.
    EXPECT_FALSE(parsed->broker.gateway_address || parsed->broker.client_id ||
                 parsed->broker.username || parsed->broker.password);
    EXPECT_FALSE(parsed->account.id);
    EXPECT_FALSE(parsed->account.allow_live);
    EXPECT_EQ(parsed->tui.refresh_ms, 100u);
    EXPECT_FALSE(parsed->tui.debug_log);
    EXPECT_FALSE(parsed->theme);
    // These are the built-in bindings a file without [[hotkeys]] keeps. The sell bindings alone
    // carry a price offset.
    const std::vector<HotkeyBinding> defaults = {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(parsed->hotkeys, defaults);
}

TEST(ConfigParse, RejectedFilesNameTheFieldAndPlace) {
    // Line numbers count from 1 at the first line of the TOML text. 9007199254740991 is 2^53 - 1,
    // the largest whole number a double holds exactly. Quantities must be finite and above 0,
    // while price offsets need only be finite, so the -0.1 offset in the accepted cases passes.
    const RejectedCase cases[] = {
        {"no broker table", "[tui]\nrefresh_ms = 5\n", {"missing field `broker`"}},
        {"no base_url",
         "[broker]\nbroker_type = \"dxtrade\"\n",
         {"missing field `base_url`", "[broker]"}},
        {"upper-case broker type",
         "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n",
         {"\"IBKR\"", "\"dxtrade\"", "\"ibkr\"", "line 2"}},
        {"broker type not a string",
         "[broker]\nbroker_type = 1\nbase_url = \"u\"\n",
         {"broker.broker_type", "\"dxtrade\"", "\"ibkr\""}},
        {"unknown secret store",
         "[broker]\nbase_url = \"u\"\nsecret_store = \"gnome\"\n",
         {"secret_store", "\"gnome\"", "\"kernel\"", "\"secret-service\"", "line 3"}},
        {"hotkey without key",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\naction = \"close_half\"\n",
         {"missing field `key`", "hotkeys[0]", "line 3"}},
        {"hotkey without action",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\n",
         {"missing field `action`"}},
        {"second hotkey broken",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"a\"\naction = \"b\"\n[[hotkeys]]\nkey = "
         "5\n"
         "action = \"b\"\n",
         {"hotkeys[1].key", "line 7", "a string", "an integer"}},
        {"hotkeys not an array", "hotkeys = 3\n[broker]\nbase_url = \"u\"\n", {"`hotkeys`"}},
        {"quantity as text",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nquantity = \"1\"\n",
         {"hotkeys[0].quantity", "a number"}},
        {"refresh_ms as text",
         "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = \"fast\"\n",
         {"tui.refresh_ms", "line 4", "a string"}},
        {"quote age limit of 0",
         "[broker]\nbase_url = \"u\"\n[tui]\nmax_quote_age_s = 0\n",
         {"tui.max_quote_age_s", "above 0"}},
        {"negative refresh_ms",
         "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
         {"tui.refresh_ms", "-1"}},
        {"client_id above int32",
         "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
         {"broker.client_id", "2147483648"}},
        {"client_id below int32",
         "[broker]\nbase_url = \"u\"\nclient_id = -2147483649\n",
         {"broker.client_id"}},
        {"allow_live as text",
         "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
         {"account.allow_live", "a boolean"}},
        {"broker not a table", "broker = \"dxtrade\"\n", {"`broker`", "a table"}},
        {"theme not text", "theme = 1\n[broker]\nbase_url = \"u\"\n", {"`theme`"}},
        {"broken TOML names the line",
         "[broker]\nbase_url = \"u\"\nallow_live = \n",
         {"line 3, column"}},
        {"duplicate table", "[broker]\nbase_url = \"u\"\n[broker]\n", {"line 3"}},
        {"table name starting with a comment sign",
         "[broker]\nbase_url = \"u\"\n[#tui]\n",
         {"line 3", "expected bare key starting character"}},
        // Code points the TOML library's whitespace table leaves out, where whitespace may stand.
        {"e acute at the start of a line", "[broker]\nbase_url = \"u\"\n\xc3\xa9\n", {"line 3"}},
        {"ideographic comma after a value", "[broker]\nbase_url = \"u\" \xe3\x80\x81\n", {"line 2"}},
        {"presentation form at the start of a line", "[broker]\nbase_url = \"u\"\n\xef\xac\xb0\n",
         {"line 3"}},
        {"array-of-tables name starting with a control byte",
         "[broker]\nbase_url = \"u\"\n[[\x13hotkeys]]\n",
         {"line 3", "expected bare key starting character"}},
        {"infinite quantity",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nquantity = inf\n",
         {"hotkeys[0].quantity", "line 6", "above 0", "found inf"}},
        {"nan quantity",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nquantity = nan\n",
         {"hotkeys[0].quantity", "found nan"}},
        {"negative quantity",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nquantity = -3\n",
         {"hotkeys[0].quantity", "found -3"}},
        {"zero quantity",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nquantity = 0.0\n",
         {"hotkeys[0].quantity", "found 0"}},
        {"quantity beyond whole numbers",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nquantity = 1e300\n",
         {"hotkeys[0].quantity", "at most 9007199254740991"}},
        {"nan offset",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nprice_offset = "
         "nan\n",
         {"hotkeys[0].price_offset", "a finite number", "found nan"}},
        {"infinite offset",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"k\"\naction = \"b\"\nprice_offset = "
         "-inf\n",
         {"hotkeys[0].price_offset", "found -inf"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto parsed = Config::parse(test.toml, "/x/c.toml");
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind, ErrorKind::Config);
        // The prefix repeats the second argument of parse verbatim, so the caller chooses the path
        // shown to the user.
        EXPECT_THAT(parsed.error().text, StartsWith("Failed to parse /x/c.toml: "));
        for (const auto& part : test.reason_parts) {
            EXPECT_THAT(parsed.error().text, HasSubstr(part));
        }
    }
}

TEST(ConfigLoad, FileFailures) {
    ScratchDir dir;
    // A missing file gets an error naming the path and suggesting a copy of the example file.
    const std::string missing = dir.file("absent.toml");
    auto result = Config::load(missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::config("Config file not found: " + missing +
                                            ". Copy config.example.toml to " + missing));

    // A directory exists but cannot be read as a file, so this is a read failure rather than "not
    // found".
    result = Config::load(dir.path().string());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text, StartsWith("Failed to read " + dir.path().string() + ": "));

    // Only a file that is not there is "not found"; anything else names its real cause.
    const std::string under_file = dir.file("latin1.toml") + "/config.toml";
    // Creating latin1.toml as a regular file makes under_file's parent a non-directory, and that
    // path is still treated as not found.
    write_file(dir.file("latin1.toml"), "x");
    result = Config::load(under_file);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text, StartsWith("Config file not found: " + under_file));
    // The symlink points at its own name, so resolving loop/config.toml fails with ELOOP, and its
    // system message is matched exactly.
    std::filesystem::create_directory_symlink("loop", dir.path() / "loop");
    const std::string looped = dir.file("loop/config.toml");
    result = Config::load(looped);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "Failed to read " + looped + ": Too many levels of symbolic links");

    // This reuses latin1.toml, now holding a byte that is not valid UTF-8. Bad encoding is
    // reported as a read failure, not a parse failure.
    const std::string latin1 = dir.file("latin1.toml");
    write_file(latin1, "theme = \"caf\xe9\"\n[broker]\nbase_url = \"u\"\n");
    result = Config::load(latin1);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text, StartsWith("Failed to read " + latin1 + ": "));

    const std::string broken = dir.file("broken.toml");
    write_file(broken, "[broker]\nbase_url = \"u\"\n\n[tui\n");
    result = Config::load(broken);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text, StartsWith("Failed to parse " + broken + ": "));
    EXPECT_THAT(result.error().text, HasSubstr("line 4"));
}

TEST(ConfigLoad, UnreadableDirectoryIsNotCalledMissing) {
    // Root ignores directory permissions, so the lookup would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root searches every directory";
    ScratchDir dir;
    const auto locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    write_file((locked / "config.toml").string(), "[broker]\nbase_url = \"u\"\n");
    // With no permissions on the directory, opening the file inside it fails with a permission
    // error, not a missing-file one.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    auto result = Config::load((locked / "config.toml").string());
    // Permissions are restored before any ASSERT can return early, so ScratchDir can still remove
    // the directory.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text, HasSubstr("Permission denied"));
    EXPECT_THAT(result.error().text, Not(HasSubstr("Copy config.example.toml")));
}

TEST(ConfigLoad, ReadsUtf8File) {
    ScratchDir dir;
    const std::string path = dir.file("c.toml");
    // Multi-byte UTF-8 inside a string value must come back unchanged.
    write_file(path, "theme = \"café ☕\"\n[broker]\nbase_url = \"u\"\n");
    auto result = Config::load(path);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->theme, "café ☕");
}

TEST(ConfigLoad, ExampleFileLoads) {
    // The macro expands to a string literal for the source tree, which is joined at compile time
    // with the file name.
    auto result = Config::load(KESTREL_SOURCE_DIR "/config.example.toml");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->broker.broker_type, BrokerType::DxTrade);
    EXPECT_EQ(result->broker.base_url, "http://127.0.0.1:8443");
    EXPECT_FALSE(result->broker.username || result->broker.password);
    EXPECT_EQ(result->hotkeys, default_hotkeys());
}

TEST(ConfigPath, DefaultFollowsHome) {
    {
        // EnvOverride sets HOME for its scope and restores it afterwards.
        EnvOverride home("HOME", "/home/u");
        EXPECT_EQ(default_config_path(), "/home/u/.config/kestrel/config.toml");
    }
    // An unset HOME (nullopt) and an empty one must both fail in the same way.
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        EnvOverride home("HOME", value);
        EXPECT_EQ(default_config_path(),
                  std::unexpected(Error::config("Cannot determine home directory")));
        // save with no path falls back to the default path, so it fails with the same
        // home-directory error.
        EXPECT_EQ(minimal_config("u").save(std::nullopt),
                  std::unexpected(Error::config("Cannot determine home directory")));
    }
}
