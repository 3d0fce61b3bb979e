#pragma once

#include <string>
#include <string_view>

#include "kestrel/config.hpp"
#include "kestrel/credentials.hpp"
#include "term/keys.hpp"

namespace kestrel::tui {

// Its form is part of `App`, whose header includes this one.
struct App;

// The configuration editor form, rebuilt from the configuration each time it opens.
struct ConfigEditor {
    std::string url;
    std::string username;
    std::string password;
    std::string gateway;
    std::string client_id;
    std::string account;
    std::string debug_log;
    std::string message;
    BrokerType broker = BrokerType::DxTrade;
    // Where the login is kept; the login is saved there.
    SecretStore secret_store = SecretStore::Kernel;
    bool allow_live = false;
    int focused_field = 0;  // 0 broker .. 8 debug log, 9 secret store

    // Fills the form from `config` and the secret store. The name and the password are read
    // apart: a missing or unreadable entry leaves only its own field empty.
    static ConfigEditor from_config(const Config& config,
                                    std::string_view credential_service = kCredentialService);
};

// What the form says about a store: where the login is and how long it lasts there.
std::string_view secret_store_lifetime(SecretStore store);

// Configuration editor: opened with Esc from the main screen, closed by Esc or a good save.
void toggle_cfg_field(App& app);
void config_form_key(App& app, const term::KeyEvent& key);

}  // namespace kestrel::tui
