// The login pair in the configured secret store (see secret_store/ for the two stores).
#include "kestrel/credentials.hpp"

#include <fmt/format.h>

#include "secret_store/backends.hpp"

namespace kestrel {

namespace {

using secret_store::Outcome;
using secret_store::Secret;

// Any store other than SecretService falls through to the kernel keyring, here and in the two
// helpers below.
Secret read_entry(SecretStore store, std::string_view service, std::string_view name) {
    if (store == SecretStore::SecretService)
        return secret_store::secret_service::read(service, name);
    return secret_store::kernel_keyring::read(service, name);
}

Outcome remove_entry(SecretStore store, std::string_view service, std::string_view name) {
    if (store == SecretStore::SecretService) {
        return secret_store::secret_service::remove(service, name);
    }
    return secret_store::kernel_keyring::remove(service, name);
}

// The kernel refuses empty secrets, so in both stores an empty text means no entry: clearing the
// login in the settings form must not block saving the other settings.
Outcome write_entry(SecretStore store, std::string_view service, std::string_view name,
                    const std::string& secret) {
    if (secret.empty()) return remove_entry(store, service, name);
    if (store == SecretStore::SecretService) {
        return secret_store::secret_service::write(service, name, secret);
    }
    return secret_store::kernel_keyring::write(service, name, secret);
}

}  // namespace

// A read failure becomes a config error worded "Failed to load {name} from keyring: {reason}",
// which is the exact shape is_missing_login matches; on success the secret is moved out to the
// caller.
Result<std::string> load_credential(std::string_view name, std::string_view service,
                                    SecretStore store) {
    auto secret = read_entry(store, service, name);
    if (!secret) {
        return std::unexpected(
            Error::config(fmt::format("Failed to load {} from keyring: {}", name, secret.error())));
    }
    return std::move(*secret);
}

Result<std::pair<std::string, std::string>> load_credentials(std::string_view service,
                                                             SecretStore store) {
    // The username is read first; if that fails the password is never read, so the error names
    // only the first entry that could not be loaded.
    auto username = load_credential("username", service, store);
    if (!username) return std::unexpected(username.error());
    auto password = load_credential("password", service, store);
    if (!password) return std::unexpected(password.error());
    return std::pair{std::move(*username), std::move(*password)};
}

Result<void> save_credentials(const std::string& username, const std::string& password,
                              std::string_view service, SecretStore store) {
    // The username is written before the password with no undo, so a failed password write leaves
    // the new username already stored; an empty value deletes its entry instead (see write_entry).
    if (auto saved = write_entry(store, service, "username", username); !saved) {
        return std::unexpected(
            Error::config(fmt::format("Failed to save username to keyring: {}", saved.error())));
    }
    if (auto saved = write_entry(store, service, "password", password); !saved) {
        return std::unexpected(
            Error::config(fmt::format("Failed to save password to keyring: {}", saved.error())));
    }
    return {};
}

// Both removals are attempted and their outcomes are dropped, so one missing or unremovable entry
// does not stop the other.
void delete_credentials(std::string_view service, SecretStore store) {
    (void)remove_entry(store, service, "username");
    (void)remove_entry(store, service, "password");
}

// Matches the error load_credential builds when the store reports kNoStoredEntry for either name:
// "Failed to load password from keyring: " followed by that constant has both the prefix and the
// suffix. Other read failures and non-Config errors give false.
bool is_missing_login(const Error& error) {
    return error.kind == ErrorKind::Config && error.text.starts_with("Failed to load ") &&
           error.text.ends_with(fmt::format("from keyring: {}", kNoStoredEntry));
}

Result<void> import_credentials_from_config(Config& config, const std::optional<std::string>& path,
                                            std::string_view service) {
    // Both fields are taken out of the in-memory config before anything is checked, so they are
    // gone from it whatever happens below.
    const std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
    const std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
    // Only a complete, non-empty pair is moved into the store; otherwise nothing is stored and the
    // file is not rewritten.
    if (!username || !password || username->empty() || password->empty()) return {};
    if (!save_credentials(*username, *password, service, config.broker.secret_store)) return {};
    // The rewritten file no longer holds either key: save never writes them.
    return config.save(path);
}

}  // namespace kestrel
