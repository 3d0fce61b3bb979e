// The login pair in the kernel key-retention service: two "user" keys described
// "<service>:username" and "<service>:password".
//
// They live in the user's persistent keyring, which outlives the program, the terminal and the
// login session, and expires a few days (the kernel's persistent_keyring_expiry) after it was
// last used; a reboot clears it. Kernels without persistent keyrings get the user keyring instead.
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

// Runs `op` against the keyring that holds the credentials; `op` returns a negative value with
// errno set on failure. The persistent keyring answers only a process that possesses it: one whose
// session keyring links the user keyring, as every normal login does. Under an anonymous session
// keyring the first try is refused; linking the persistent keyring into this process's own
// keyring, which ends with the process, gives possession for the retry.
template <typename Op>
long in_credential_keyring(Op&& op) {
    // Asking for the persistent keyring also restarts its expiry timer.
    const long persistent = keyctl_get_persistent(-1, KEY_SPEC_USER_KEYRING);
    if (persistent < 0) return op(KEY_SPEC_USER_KEYRING);
    const auto ring = static_cast<key_serial_t>(persistent);
    long result = op(ring);
    if (result < 0 && errno == EACCES && keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING) >= 0) {
        result = op(ring);
    }
    return result;
}

std::string entry_description(std::string_view service, std::string_view name) {
    return fmt::format("{}:{}", service, name);
}

std::string last_store_error() { return std::strerror(errno); }

std::expected<std::string, std::string> read_entry(std::string_view service,
                                                   std::string_view name) {
    const std::string description = entry_description(service, name);
    void* buffer = nullptr;
    const long length = in_credential_keyring([&](key_serial_t ring) -> long {
        const long key = keyctl_search(ring, kKeyType, description.c_str(), 0);
        if (key < 0) return key;
        return keyctl_read_alloc(static_cast<key_serial_t>(key), &buffer);
    });
    if (length < 0) return std::unexpected(last_store_error());
    const std::unique_ptr<void, decltype(&std::free)> owned(buffer, &std::free);
    return std::string(static_cast<const char*>(buffer), static_cast<size_t>(length));
}

void remove_entry(std::string_view service, std::string_view name) {
    const std::string description = entry_description(service, name);
    in_credential_keyring([&](key_serial_t ring) -> long {
        const long key = keyctl_search(ring, kKeyType, description.c_str(), 0);
        if (key < 0) return key;
        if (keyctl_invalidate(static_cast<key_serial_t>(key)) == 0) return 0L;
        return keyctl_unlink(static_cast<key_serial_t>(key), ring);
    });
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
    const long key = in_credential_keyring([&](key_serial_t ring) -> long {
        return add_key(kKeyType, description.c_str(), secret.data(), secret.size(), ring);
    });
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

Result<void> import_credentials_from_config(Config& config, const std::optional<std::string>& path,
                                            std::string_view service) {
    const std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
    const std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
    if (!username || !password || username->empty() || password->empty()) return {};
    if (!save_credentials(*username, *password, service)) return {};
    // The rewritten file no longer holds either key: save never writes them.
    return config.save(path);
}

}  // namespace kestrel
