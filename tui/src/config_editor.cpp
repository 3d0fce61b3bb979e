/*
 * Keeps the settings form for App, turns each key into an edit of that form, then checks the form
 * and writes it into the configuration and to disk. ConfigEditor::from_config fills the form from
 * the configuration and the stored login. config_form_key sends Tab and BackTab through a field
 * order that depends on the back-end, Left, Right and space to the three toggle fields, typed
 * characters to the focused text field, and Enter to save_editor. apply_editor changes app.config
 * only once the checks for the chosen back-end have passed, and save_editor returns to Normal mode
 * only when the file write also succeeds.
 */
#include "config_editor.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "app.hpp"
#include "debug_log.hpp"
#include "form_text.hpp"
#include "kestrel/credentials.hpp"

namespace kestrel::tui {

namespace {

// Field numbers are broker 0, URL 1, username 2, password 3, gateway 4, client id 5, account 6,
// allow live 7, debug log 8 and secret store 9; text_field and the focus tables below depend on
// these same numbers.
constexpr int kBrokerField = 0;
constexpr int kClientIdField = 5;
constexpr int kAllowLiveField = 7;
constexpr int kSecretStoreField = 9;

constexpr int kFieldCount = 10;

// Next field forward (Tab) and backward (Tab with SHIFT); each back-end visits only its own fields.
// DXtrade: broker, URL, username, password, secret store, account, allow live, debug log.
// IBKR: broker, gateway, client id, account, allow live, debug log.
int next_field(int field, BrokerType broker) {
    // Traced from broker: DXtrade goes 0, 1, 2, 3, 9, 6, 7, 8 and back to 0, while IBKR jumps from
    // 0 to 4 and then goes 5, 6, 7, 8, 0.
    static constexpr int kForward[kFieldCount] = {1, 2, 3, 9, 5, 6, 7, 8, 0, 6};
    if (field < 0 || field >= kFieldCount) return kBrokerField;
    if (field == kBrokerField && broker == BrokerType::Ibkr) return 4;
    return kForward[field];
}

int previous_field(int field, BrokerType broker) {
    // This is the reverse of kForward: DXtrade goes 0, 8, 7, 6, 9, 3, 2, 1, and IBKR goes 0, 8, 7,
    // 6, 5, 4 and back to 0.
    static constexpr int kBackward[kFieldCount] = {8, 0, 1, 2, 0, 4, 9, 6, 7, 3};
    if (field < 0 || field >= kFieldCount) return kBrokerField;
    // Account (6) is reached from the secret store under DXtrade but from the client id under
    // IBKR, so only this step needs its own case.
    if (field == 6 && broker == BrokerType::Ibkr) return kClientIdField;
    return kBackward[field];
}

bool is_toggle(int field) {
    return field == kBrokerField || field == kAllowLiveField || field == kSecretStoreField;
}

// The text behind a text field; null for the two toggles (and anything out of range).
std::string* text_field(ConfigEditor& editor, int field) {
    switch (field) {
        case 1:
            return &editor.url;
        case 2:
            return &editor.username;
        case 3:
            return &editor.password;
        case 4:
            return &editor.gateway;
        case 5:
            return &editor.client_id;
        case 6:
            return &editor.account;
        case 8:
            return &editor.debug_log;
        default:
            return nullptr;
    }
}

// Typing accepts digits only, so an invalid id is mostly a value out of int32_t range: "123" gives
// 123, while "99999999999" and "12a" give nullopt.
std::optional<int32_t> parse_client_id(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// An empty field becomes nullopt, so clearing a field in the form removes the setting instead of
// storing "".
std::optional<std::string> non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Validates the form and moves it into the configuration; false (with the message set) when the
// form is refused, in which case the configuration is unchanged.
bool apply_editor(App& app) {
    auto& editor = app.config_editor;
    auto& broker = app.config.broker;
    auto url = trim(editor.url);
    auto gateway = trim(editor.gateway);
    if (editor.broker == BrokerType::Ibkr) {
        if (gateway.empty()) {
            editor.message = "Gateway address is required";
            return false;
        }
        broker.broker_type = BrokerType::Ibkr;
        broker.gateway_address = std::string(gateway);
        // An id that does not parse becomes no client id; the form is still accepted, not refused.
        broker.client_id = parse_client_id(trim(editor.client_id));
        // Only the chosen back-end's address stays set; the DXtrade branch clears the gateway and
        // client id in the same way.
        broker.base_url.clear();
    } else {
        if (url.empty()) {
            editor.message = "URL is required";
            return false;
        }
        // The login is stored before any configuration field is touched, so a keyring failure
        // leaves app.config as it was. Username and password are stored untrimmed.
        auto stored = save_credentials(editor.username, editor.password, app.credential_service,
                                       editor.secret_store);
        if (!stored) {
            editor.message = fmt::format("Keyring error: {}", stored.error().display());
            return false;
        }
        broker.broker_type = BrokerType::DxTrade;
        broker.secret_store = editor.secret_store;
        broker.base_url = std::string(url);
        broker.gateway_address.reset();
        broker.client_id.reset();
    }
    // These settings are shared by both back-ends and are written whichever broker was chosen.
    app.config.account.id = non_empty(trim(editor.account));
    app.config.account.allow_live = editor.allow_live;
    app.config.tui.debug_log = non_empty(trim(editor.debug_log));
    // An emptied path keeps the open log for the rest of the run.
    if (app.config.tui.debug_log) init_debug_log(*app.config.tui.debug_log);
    return true;
}

// When the file write fails, app.config already holds the new values from apply_editor; the form
// stays open and shows the error.
void save_editor(App& app) {
    if (!apply_editor(app)) return;
    // Write back the file this run was started with, not always the default one.
    auto saved = app.config.save(app.config_path);
    if (!saved) {
        app.config_editor.message = fmt::format("Save error: {}", saved.error().display());
        return;
    }
    app.mode = Mode::Normal;
    // A running session keeps its old settings; they apply only on the next connect.
    app.status = app.handle ? "Config saved — reconnect to apply" : "Config saved";
}

void move_focus(ConfigEditor& editor, bool backwards) {
    editor.focused_field = backwards ? previous_field(editor.focused_field, editor.broker)
                                     : next_field(editor.focused_field, editor.broker);
    // Clears an earlier error message once the user moves on to another field.
    editor.message.clear();
}

// On a toggle field only space acts, and it flips the value; every other character is ignored
// there.
void type_char(App& app, char32_t ch) {
    auto& editor = app.config_editor;
    const int field = editor.focused_field;
    if (is_toggle(field)) {
        if (ch == U' ') toggle_cfg_field(app);
        return;
    }
    // Only ASCII digits go into the client id, so a typed sign or letter never reaches
    // parse_client_id.
    if (field == kClientIdField && !(ch >= U'0' && ch <= U'9')) return;
    if (auto* text = text_field(editor, field)) append_char(*text, ch);
}

}  // namespace

ConfigEditor ConfigEditor::from_config(const Config& config, std::string_view credential_service) {
    ConfigEditor editor;
    const SecretStore store = config.broker.secret_store;
    editor.username = load_credential("username", credential_service, store).value_or("");
    editor.password = load_credential("password", credential_service, store).value_or("");
    editor.secret_store = store;
    editor.url = config.broker.base_url;
    editor.gateway = config.broker.gateway_address.value_or("");
    // With no stored id the field stays empty, not "0".
    if (config.broker.client_id) editor.client_id = std::to_string(*config.broker.client_id);
    editor.account = config.account.id.value_or("");
    editor.debug_log = config.tui.debug_log.value_or("");
    editor.broker = config.broker.broker_type;
    editor.allow_live = config.account.allow_live;
    return editor;
}

// Left and Right call this on any field; on a text field none of the branches match and nothing
// changes.
void toggle_cfg_field(App& app) {
    auto& editor = app.config_editor;
    if (editor.focused_field == kBrokerField) {
        editor.broker =
            editor.broker == BrokerType::DxTrade ? BrokerType::Ibkr : BrokerType::DxTrade;
    } else if (editor.focused_field == kAllowLiveField) {
        editor.allow_live = !editor.allow_live;
    } else if (editor.focused_field == kSecretStoreField) {
        editor.secret_store = editor.secret_store == SecretStore::Kernel
                                  ? SecretStore::SecretService
                                  : SecretStore::Kernel;
    }
}

// Any store other than SecretService gets the kernel keyring text.
std::string_view secret_store_lifetime(SecretStore store) {
    if (store == SecretStore::SecretService) {
        return "Secret Service: kept across reboots";
    }
    return "kernel keyring: kept until reboot or 3 days unused";
}

void config_form_key(App& app, const term::KeyEvent& key) {
    using term::KeyCode;
    auto& editor = app.config_editor;
    switch (key.code) {
        // Esc leaves without calling apply_editor, so the configuration keeps its earlier values.
        case KeyCode::Esc:
            app.mode = Mode::Normal;
            break;
        case KeyCode::Enter:
            save_editor(app);
            break;
        case KeyCode::Tab:
            move_focus(editor, key.has(term::kShift));
            break;
        // Most terminals report Shift+Tab as its own key rather than Tab with SHIFT.
        case KeyCode::BackTab:
            move_focus(editor, true);
            break;
        case KeyCode::Left:
        case KeyCode::Right:
            toggle_cfg_field(app);
            break;
        case KeyCode::Char:
            type_char(app, key.ch);
            break;
        case KeyCode::Backspace:
            // On a toggle field text_field returns null and Backspace does nothing.
            if (auto* text = text_field(editor, editor.focused_field)) pop_char(*text);
            break;
        default:
            break;
    }
}

}  // namespace kestrel::tui
