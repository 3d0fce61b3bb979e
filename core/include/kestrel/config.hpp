#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/error.hpp"

namespace kestrel {

enum class BrokerType { DxTrade, Ibkr };

// "dxtrade" or "ibkr", as spelled in the file.
const char* to_string(BrokerType type);

// Where the DXtrade login is kept: the kernel key-retention service (the default; forgotten at
// reboot) or the desktop's Secret Service (kept across reboots).
enum class SecretStore { Kernel, SecretService };

// "kernel" or "secret-service", as spelled in the file.
const char* to_string(SecretStore store);

struct BrokerConfig {
    BrokerType broker_type = BrokerType::DxTrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<int32_t> client_id;
    std::optional<std::string> username;
    std::optional<std::string> password;
    SecretStore secret_store = SecretStore::Kernel;
    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
    bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
    uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    // Hotkeys refuse to price an order from a quote older than this many seconds.
    std::optional<int64_t> max_quote_age_s;
    bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;
    bool operator==(const HotkeyBinding&) const = default;
};

std::vector<HotkeyBinding> default_hotkeys();

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;

    // Metadata check, UTF-8 read, TOML parse with defaults; every failure is a Config error.
    static Result<Config> load(const std::string& path);
    // Parses TOML text; `origin` names the source in error texts.
    static Result<Config> parse(const std::string& text, const std::string& origin);
    // Regenerates the file from the record (never writes username/password); empty path = default.
    Result<void> save(const std::optional<std::string>& path) const;
    // The TOML text `save` writes.
    Result<std::string> to_toml() const;

    bool operator==(const Config&) const = default;
};

// $HOME/.config/kestrel/config.toml, or Config "Cannot determine home directory".
Result<std::string> default_config_path();

}  // namespace kestrel
