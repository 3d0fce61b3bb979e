/*
 * Tests the configuration form: how ConfigEditor::from_config fills its fields from a Config and a
 * keyring service, how config_form_key moves focus, flips choices and edits text, and what Enter
 * writes to the config file, the keyring and app.config. Each test gets a scratch directory named
 * after the process id that holds the config file, a HOME redirected into it so the default config
 * path lands there, and a keyring service unique to the process; the destructor deletes the
 * credentials, restores HOME and removes the directory. The tests address fields by number: 0
 * broker, 1 URL, 2 username, 3 password, 4 gateway, 5 client id, 6 account, 7 allow_live, 8 debug
 * log, 9 secret store.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config_editor.hpp"
#include "debug_log.hpp"
#include "forms_test_keys.hpp"
#include "kestrel/credentials.hpp"
#include "temp_files.hpp"
#include "test_broker.hpp"

namespace kestrel::tui {
namespace {

namespace fs = std::filesystem;
using term::KeyCode;
using testing::ConnectedApp;
using testing::EnvOverride;
using testing::press;
using testing::type;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A connected app whose configuration file, HOME and keyring service all belong to the test.
struct ConfigEditorForm : ::testing::Test {
    // The process id in the name keeps test processes that run at the same time from sharing
    // files.
    fs::path dir = fs::temp_directory_path() / fmt::format("kestrel-forms-{}", ::getpid());
    fs::path config_file = dir / "custom" / "kestrel.toml";
    fs::path default_file = dir / "home" / ".config" / "kestrel" / "config.toml";
    std::string service = fmt::format("kestrel-test-{}", ::getpid());
    std::optional<std::string> saved_home;
    ConnectedApp connected;
    App& app = connected.app;

    ConfigEditorForm() {
        // The old HOME is kept so the destructor can put it back, or unset HOME if it was never
        // set.
        if (const char* home = std::getenv("HOME")) saved_home = home;
        fs::create_directories(config_file.parent_path());
        ::setenv("HOME", (dir / "home").c_str(), 1);
        app.config_path = config_file.string();
        app.credential_service = service;
        app.config.broker.base_url = "https://dx.example.test";
        app.config.account.id = "ACC1";
    }
    ~ConfigEditorForm() override {
        // Keyring entries live outside the scratch directory, so they are deleted here on their
        // own.
        delete_credentials(service);
        if (saved_home) {
            ::setenv("HOME", saved_home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of a destructor.
        fs::remove_all(dir, ignored);
    }

    void open() {
        // Rebuilt on every open, so the form shows the current config and keyring the way a fresh
        // opening would.
        app.config_editor = ConfigEditor::from_config(app.config, service);
        app.mode = Mode::ConfigForm;
    }
    void key(KeyCode code, term::Modifiers mods = term::kNoModifiers) {
        press(app, config_form_key, code, mods);
    }
    void keys(std::string_view text) { type(app, config_form_key, text); }
    void focus(int field) { app.config_editor.focused_field = field; }
    // Used to empty the focused field before a new value is typed.
    void clear_field() { press(app, config_form_key, KeyCode::Backspace, term::kNoModifiers, 80); }
    Config saved_config() {
        auto loaded = Config::load(config_file.string());
        // The error text is printed only when loading fails, and a default Config is returned so
        // the comparisons after it still run and fail where they should.
        EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().display());
        return loaded.value_or(Config{});
    }
};

TEST_F(ConfigEditorForm, FillsFromTheConfigurationAndTheKeyring) {
    ASSERT_TRUE(save_credentials("trader", "s3cret", service));
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.base_url = "https://dx.example.test";
    config.broker.gateway_address = "127.0.0.1:4002";
    config.broker.client_id = -7;
    config.account.allow_live = true;
    config.tui.debug_log = "~/kestrel.log";

    auto editor = ConfigEditor::from_config(config, service);
    EXPECT_EQ(editor.username, "trader");
    EXPECT_EQ(editor.password, "s3cret");
    EXPECT_EQ(editor.url, "https://dx.example.test");
    EXPECT_EQ(editor.gateway, "127.0.0.1:4002");
    // The client id -7 is shown as decimal text with its sign, even though typing into that field
    // keeps only digits.
    EXPECT_EQ(editor.client_id, "-7");
    // Empty because this local config never sets an account id.
    EXPECT_EQ(editor.account, "");
    EXPECT_EQ(editor.debug_log, "~/kestrel.log");
    EXPECT_EQ(editor.broker, BrokerType::Ibkr);
    EXPECT_TRUE(editor.allow_live);
    EXPECT_EQ(editor.message, "");
    EXPECT_EQ(editor.focused_field, 0);
}

TEST_F(ConfigEditorForm, AnEmptyKeyringLeavesTheLoginBlank) {
    auto editor = ConfigEditor::from_config(app.config, service);
    EXPECT_EQ(editor.username, "");
    EXPECT_EQ(editor.password, "");
    EXPECT_EQ(editor.url, "https://dx.example.test");
    EXPECT_EQ(editor.account, "ACC1");
    EXPECT_EQ(editor.message, "");
}

// A missing password must not blank the name, or the next save would delete the name too.
TEST_F(ConfigEditorForm, LoadsTheNameAndThePasswordApart) {
    // The name is stored with an empty password.
    ASSERT_TRUE(save_credentials("trader", "", service));
    open();
    EXPECT_EQ(app.config_editor.username, "trader");
    EXPECT_EQ(app.config_editor.password, "");
    // Saving another setting keeps the name.
    focus(6);
    keys("2");
    key(KeyCode::Enter);
    ASSERT_EQ(app.mode, Mode::Normal) << app.config_editor.message;
    EXPECT_EQ(load_credential("username", service), "trader");

    delete_credentials(service);
    // The reverse case, a password with no name.
    auto saved = save_credentials("", "s3cret", service);
    ASSERT_TRUE(saved) << saved.error().text;
    open();
    EXPECT_EQ(app.config_editor.username, "");
    EXPECT_EQ(app.config_editor.password, "s3cret");
}

TEST_F(ConfigEditorForm, TheChosenStoreHoldsTheSavedLogin) {
    open();
    EXPECT_EQ(app.config_editor.secret_store, SecretStore::Kernel);
    // Field 9 picks the secret store; space and the arrow keys move between Kernel and
    // SecretService.
    focus(9);
    keys(" ");
    EXPECT_EQ(app.config_editor.secret_store, SecretStore::SecretService);
    key(KeyCode::Left);
    EXPECT_EQ(app.config_editor.secret_store, SecretStore::Kernel);
    // Right leaves SecretService selected for the save below.
    key(KeyCode::Right);
    focus(2);
    keys("trader");
    // A Secret Service that cannot be reached is an error on the form, never a crash, and
    // nothing of the configuration changes.
    EnvOverride no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-test-bus");
    EnvOverride no_display("DISPLAY", std::nullopt);
    const Config before = app.config;
    key(KeyCode::Enter);
    EXPECT_TRUE(app.config_editor.message.starts_with("Keyring error: "))
        << app.config_editor.message;
    EXPECT_NE(app.config_editor.message.find("Failed to save username to keyring: "),
              std::string::npos)
        << app.config_editor.message;
    EXPECT_EQ(app.mode, Mode::ConfigForm);
    // The keyring error stops the save before anything is applied: app.config is unchanged and no
    // file is written.
    EXPECT_EQ(app.config, before);
    EXPECT_FALSE(fs::exists(config_file));
}

TEST_F(ConfigEditorForm, TabVisitsOnlyTheChosenBrokersFields) {
    struct Case {
        BrokerType broker;
        std::vector<int> forward;
    };
    // Tab order from field 0: DxTrade visits URL, username, password and secret store, then
    // account, allow_live and debug log before wrapping to 0; Ibkr visits gateway and client id
    // instead of the login fields.
    const Case cases[] = {
        {BrokerType::DxTrade, {1, 2, 3, 9, 6, 7, 8, 0}},
        {BrokerType::Ibkr, {4, 5, 6, 7, 8, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_string(c.broker));
        open();
        app.config_editor.broker = c.broker;
        for (int expected : c.forward) {
            key(KeyCode::Tab);
            EXPECT_EQ(app.config_editor.focused_field, expected);
        }
        // Backwards, by Tab with SHIFT and by the BackTab key alike, retraces the same path.
        std::vector<int> backward(c.forward.rbegin() + 1, c.forward.rend());
        backward.push_back(0);
        for (size_t i = 0; i < backward.size(); ++i) {
            // Shift+Tab and BackTab take turns, so both keys are checked on the same path.
            if (i % 2 == 0) {
                key(KeyCode::Tab, term::kShift);
            } else {
                key(KeyCode::BackTab);
            }
            EXPECT_EQ(app.config_editor.focused_field, backward[i]);
        }
    }
}

TEST_F(ConfigEditorForm, TogglesFlipOnlyOnTheirOwnFields) {
    open();
    // Focus starts at field 0, the broker choice: space flips it to Ibkr, Left goes back to
    // DxTrade, and typed text or Backspace leave it as it is.
    keys(" ");
    EXPECT_EQ(app.config_editor.broker, BrokerType::Ibkr);
    key(KeyCode::Left);
    EXPECT_EQ(app.config_editor.broker, BrokerType::DxTrade);
    keys("x");
    key(KeyCode::Backspace);
    EXPECT_EQ(app.config_editor.broker, BrokerType::DxTrade);
    // On allow_live Right turns it on and space flips it off; on the account field Right changes
    // neither choice.
    focus(7);
    key(KeyCode::Right);
    EXPECT_TRUE(app.config_editor.allow_live);
    keys(" ");
    EXPECT_FALSE(app.config_editor.allow_live);
    focus(6);
    key(KeyCode::Right);
    EXPECT_FALSE(app.config_editor.allow_live);
    EXPECT_EQ(app.config_editor.broker, BrokerType::DxTrade);
}

TEST_F(ConfigEditorForm, TextFieldsTakeWhatIsTypedAndClientIdOnlyDigits) {
    open();
    focus(2);
    keys("Mixed Case");
    key(KeyCode::Backspace);
    EXPECT_EQ(app.config_editor.username, "Mixed Cas");
    focus(3);
    keys("p w");
    EXPECT_EQ(app.config_editor.password, "p w");
    focus(5);
    // The client id field drops spaces, letters and the minus sign, which leaves 123.
    keys("12 a-3");
    EXPECT_EQ(app.config_editor.client_id, "123");
    key(KeyCode::Backspace);
    EXPECT_EQ(app.config_editor.client_id, "12");
}

TEST_F(ConfigEditorForm, AMessageStaysWhileTypingAndGoesAtTheNextTab) {
    open();
    focus(1);
    // An empty URL blocks the save with a message; typing keeps the message, and only moving focus
    // with Tab clears it.
    clear_field();
    key(KeyCode::Enter);
    EXPECT_EQ(app.config_editor.message, "URL is required");
    EXPECT_EQ(app.mode, Mode::ConfigForm);
    keys("h");
    EXPECT_EQ(app.config_editor.message, "URL is required");
    key(KeyCode::Tab);
    EXPECT_EQ(app.config_editor.message, "");
}

TEST_F(ConfigEditorForm, IbkrSaveReadsTheClientIdOrLeavesItOut) {
    // Typed client id against what the file should hold: an empty value or one too large for
    // int32_t leaves it out, while INT32_MAX itself is kept.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"2001", 2001},
        {"", std::nullopt},
        {"99999999999", std::nullopt},  // too large for 32 bits
        {"2147483647", 2147483647},
    };
    ASSERT_TRUE(save_credentials("trader", "s3cret", service));
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        open();
        app.config_editor.broker = BrokerType::Ibkr;
        // With Ibkr chosen, the first Tab from field 0 reaches the gateway and the second reaches
        // the client id.
        key(KeyCode::Tab);
        clear_field();
        // The spaces around the gateway are trimmed before it is saved.
        keys("  127.0.0.1:4002 ");
        key(KeyCode::Tab);
        clear_field();
        keys(typed);
        key(KeyCode::Enter);

        EXPECT_EQ(app.mode, Mode::Normal);
        Config written = saved_config();
        EXPECT_EQ(written.broker.broker_type, BrokerType::Ibkr);
        EXPECT_EQ(written.broker.gateway_address, "127.0.0.1:4002");
        EXPECT_EQ(written.broker.client_id, expected);
        // An Ibkr save writes no base URL, even though the fixture set one.
        EXPECT_EQ(written.broker.base_url, "");
        // After a successful save, the file on disk and app.config must agree.
        EXPECT_EQ(written, app.config);
    }
    // The DXtrade login is not touched by an IBKR save.
    EXPECT_EQ(load_credentials(service), (std::pair<std::string, std::string>{"trader", "s3cret"}));
}

TEST_F(ConfigEditorForm, IbkrSaveNeedsAGateway) {
    const Config before = app.config;
    open();
    // Right on field 0 switches to Ibkr; with the gateway empty the save is refused and nothing
    // changes in memory or on disk.
    key(KeyCode::Right);
    key(KeyCode::Enter);
    EXPECT_EQ(app.config_editor.message, "Gateway address is required");
    EXPECT_EQ(app.mode, Mode::ConfigForm);
    EXPECT_EQ(app.config, before);
    EXPECT_FALSE(fs::exists(config_file));
}

TEST_F(ConfigEditorForm, DxTradeSaveStoresTheLoginAndDropsTheGateway) {
    app.config.broker.broker_type = BrokerType::Ibkr;
    app.config.broker.gateway_address = "127.0.0.1:4002";
    app.config.broker.client_id = 5;
    open();
    // After Left, the Tabs reach URL, username and password in that order.
    key(KeyCode::Left);  // back to DXtrade
    key(KeyCode::Tab);
    clear_field();
    keys(" https://dx2.example.test ");
    key(KeyCode::Tab);
    keys("trader");
    key(KeyCode::Tab);
    // The password keeps its spaces in the keyring, while the URL is trimmed.
    keys(" pass ");
    key(KeyCode::Enter);

    EXPECT_EQ(app.mode, Mode::Normal);
    Config written = saved_config();
    EXPECT_EQ(written.broker.broker_type, BrokerType::DxTrade);
    EXPECT_EQ(written.broker.base_url, "https://dx2.example.test");
    EXPECT_EQ(written.broker.gateway_address, std::nullopt);
    EXPECT_EQ(written.broker.client_id, std::nullopt);
    EXPECT_EQ(written.account.id, "ACC1");
    // The login goes to the keyring exactly as typed, never into the file.
    EXPECT_EQ(load_credentials(service), (std::pair<std::string, std::string>{"trader", " pass "}));
    const std::string text = read_file(config_file);
    // Neither the name nor the password shows up anywhere in the written file.
    EXPECT_EQ(text.find("trader"), std::string::npos);
    EXPECT_EQ(text.find("pass "), std::string::npos);
}

TEST_F(ConfigEditorForm, DxTradeSaveWithAnEmptyLoginStillStoresIt) {
    ASSERT_TRUE(save_credentials("old-user", "old-pass", service));
    open();
    ASSERT_EQ(app.config_editor.username, "old-user");
    focus(2);
    clear_field();
    focus(3);
    clear_field();
    // Saving with both login fields cleared stores an empty login instead of keeping the old one.
    key(KeyCode::Enter);

    EXPECT_EQ(app.config_editor.message, "");
    EXPECT_EQ(app.mode, Mode::Normal);
    // The old login is gone: the next opening shows the login as it was saved, empty.
    open();
    EXPECT_EQ(app.config_editor.username, "");
    EXPECT_EQ(app.config_editor.password, "");
}

TEST_F(ConfigEditorForm, SaveReportsWhetherAReconnectIsNeeded) {
    open();
    key(KeyCode::Enter);
    EXPECT_EQ(app.mode, Mode::Normal);
    // While connected, the status says the new settings apply on reconnect, and the broker
    // receives no call.
    EXPECT_EQ(app.status, "Config saved — reconnect to apply");
    ASSERT_TRUE(app.handle);
    // The running connection is left alone.
    EXPECT_TRUE(connected.broker->calls().empty());

    // With no handle the status is plain "Config saved".
    app.handle.reset();
    open();
    key(KeyCode::Enter);
    EXPECT_EQ(app.status, "Config saved");
}

TEST_F(ConfigEditorForm, SaveWritesTheFileInUseNotTheDefaultOne) {
    open();
    focus(6);
    clear_field();
    // The spaces around the account are trimmed.
    keys(" ACC2 ");
    key(KeyCode::Enter);
    EXPECT_EQ(saved_config().account.id, "ACC2");
    EXPECT_FALSE(fs::exists(default_file));

    // Without config_path the save goes to the default path under the redirected HOME.
    app.config_path.reset();  // started without --config
    open();
    key(KeyCode::Enter);
    EXPECT_TRUE(fs::exists(default_file));
}

TEST_F(ConfigEditorForm, AFailedWriteKeepsTheEditorOpenWithTheNewValuesInMemory) {
    // A config_path that names the scratch directory makes the file write fail.
    app.config_path = dir.string();  // a directory cannot be written as a file
    open();
    focus(6);
    clear_field();
    keys("ACC9");
    key(KeyCode::Enter);
    EXPECT_TRUE(app.config_editor.message.starts_with("Save error: ")) << app.config_editor.message;
    EXPECT_EQ(app.mode, Mode::ConfigForm);
    // The new values are already in app.config even though the write failed, and the form stays
    // open so the save can be tried again.
    EXPECT_EQ(app.config.account.id, "ACC9");
}

TEST_F(ConfigEditorForm, EmptyAccountAndDebugLogAreLeftOutOfTheFile) {
    // The logs directory does not exist yet; saving this path opens the log at once, as the
    // debug_log line that follows shows.
    const fs::path log = dir / "logs" / "debug.log";
    open();
    focus(6);
    clear_field();
    focus(7);
    key(KeyCode::Right);
    focus(8);
    keys(log.string());
    key(KeyCode::Enter);
    Config written = saved_config();
    // A cleared account is left out of the file, not written as an empty string.
    EXPECT_EQ(written.account.id, std::nullopt);
    EXPECT_TRUE(written.account.allow_live);
    EXPECT_EQ(written.tui.debug_log, log.string());
    debug_log("forms test line\n");
    EXPECT_EQ(read_file(log), "forms test line\n");

    open();
    focus(8);
    clear_field();
    key(KeyCode::Enter);
    // A cleared debug log field removes that setting from the file.
    EXPECT_EQ(saved_config().tui.debug_log, std::nullopt);
    // The log opened before stays in use for the rest of the run.
    debug_log("still logging\n");
    EXPECT_EQ(read_file(log), "forms test line\nstill logging\n");
}

TEST_F(ConfigEditorForm, EscClosesWithoutSaving) {
    const Config before = app.config;
    open();
    focus(6);
    // X is typed into the account field, then Esc: nothing reaches app.config and no file is
    // created.
    keys("X");
    key(KeyCode::Esc);
    EXPECT_EQ(app.mode, Mode::Normal);
    EXPECT_EQ(app.config, before);
    EXPECT_FALSE(fs::exists(config_file));
}

}  // namespace
}  // namespace kestrel::tui
