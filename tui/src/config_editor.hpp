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
    bool allow_live = false;
    int focused_field = 0;  // 0 broker .. 8 debug log

    // Fills the form from `config` and the secret store (empty login fields when it fails).
    static ConfigEditor from_config(const Config& config,
                                    std::string_view credential_service = kCredentialService);
};

}  // namespace kestrel::tui
