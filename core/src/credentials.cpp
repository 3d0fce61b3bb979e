// The login pair in the kernel key-retention service: two "user" keys described
// "<service>:username" and "<service>:password".
//
// They live in the user's persistent keyring, which outlives the program, the terminal and the
// login session, and expires a few days (the kernel's persistent_keyring_expiry) after it was
// last used. Kernels without persistent keyrings get the user keyring instead, which lasts while
// the user has processes running.
#include "kestrel/credentials.hpp"

#include <fmt/format.h>
#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrel {

namespace {

constexpr const char* kKeyType = "user";

key_serial_t credential_keyring() {
    // Asking for the persistent keyring also restarts its expiry timer.
    const long persistent = keyctl_get_persistent(-1, KEY_SPEC_USER_KEYRING);
    if (persistent >= 0) return static_cast<key_serial_t>(persistent);
    return KEY_SPEC_USER_KEYRING;
}

std::string entry_description(std::string_view service, std::string_view name) {
    return fmt::format("{}:{}", service, name);
}

std::string last_store_error() { return std::strerror(errno); }

// The stored key's serial, or the store's description of why there is none.
std::expected<key_serial_t, std::string> find_entry(std::string_view service,
                                                    std::string_view name) {
    const std::string description = entry_description(service, name);
    const long key = keyctl_search(credential_keyring(), kKeyType, description.c_str(), 0);
    if (key < 0) return std::unexpected(last_store_error());
    return static_cast<key_serial_t>(key);
}

std::expected<std::string, std::string> read_entry(std::string_view service,
                                                   std::string_view name) {
    auto key = find_entry(service, name);
    if (!key) return std::unexpected(key.error());
    void* buffer = nullptr;
    const long length = keyctl_read_alloc(*key, &buffer);
    if (length < 0) return std::unexpected(last_store_error());
    const std::unique_ptr<void, decltype(&std::free)> owned(buffer, &std::free);
    return std::string(static_cast<const char*>(buffer), static_cast<size_t>(length));
}

void remove_entry(std::string_view service, std::string_view name) {
    auto key = find_entry(service, name);
    if (!key) return;
    if (keyctl_invalidate(*key) != 0) keyctl_unlink(*key, credential_keyring());
}

// Adding a key whose description already exists in the keyring replaces its secret. The kernel
// refuses empty secrets, so storing an empty text removes the entry: clearing the login in the
// settings form must not block saving the other settings.
std::expected<void, std::string> write_entry(std::string_view service, std::string_view name,
                                             const std::string& secret) {
    if (secret.empty()) {
        remove_entry(service, name);
        return {};
    }
    const std::string description = entry_description(service, name);
    const key_serial_t key =
        add_key(kKeyType, description.c_str(), secret.data(), secret.size(), credential_keyring());
    if (key < 0) return std::unexpected(last_store_error());
    return {};
}

}  // namespace

Result<std::pair<std::string, std::string>> load_credentials(std::string_view service) {
    auto username = read_entry(service, "username");
    if (!username) {
        return std::unexpected(Error::config(
            fmt::format("Failed to load username from keyring: {}", username.error())));
    }
    auto password = read_entry(service, "password");
    if (!password) {
        return std::unexpected(Error::config(
            fmt::format("Failed to load password from keyring: {}", password.error())));
    }
    return std::pair{std::move(*username), std::move(*password)};
}

Result<void> save_credentials(const std::string& username, const std::string& password,
                              std::string_view service) {
    if (auto saved = write_entry(service, "username", username); !saved) {
        return std::unexpected(
            Error::config(fmt::format("Failed to save username to keyring: {}", saved.error())));
    }
    if (auto saved = write_entry(service, "password", password); !saved) {
        return std::unexpected(
            Error::config(fmt::format("Failed to save password to keyring: {}", saved.error())));
    }
    return {};
}

void delete_credentials(std::string_view service) {
    remove_entry(service, "username");
    remove_entry(service, "password");
}

void import_credentials_from_config(Config& config, const std::optional<std::string>& path,
                                    std::string_view service) {
    const std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
    const std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
    if (!username || !password || username->empty() || password->empty()) return;
    if (!save_credentials(*username, *password, service)) return;
    // The rewritten file no longer holds either key: save never writes them.
    (void)config.save(path);
}

}  // namespace kestrel
