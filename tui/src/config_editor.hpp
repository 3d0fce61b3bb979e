#pragma once

#include <string>
#include <string_view>

#include "kestrel/config.hpp"
#include "kestrel/credentials.hpp"

namespace kestrel::tui {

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

}  // namespace kestrel::tui
