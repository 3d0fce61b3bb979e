#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kestrel/config.hpp"
#include "kestrel/error.hpp"

namespace kestrel {

inline constexpr std::string_view kCredentialService = "kestrel";
// The store's description of an entry that is not there, in either store.
inline constexpr std::string_view kNoStoredEntry = "no entry stored";

// The login pair ("username" and "password" entries) in the chosen secret store. `service`
// exists so tests never touch a user's stored login.
Result<std::pair<std::string, std::string>> load_credentials(
    std::string_view service = kCredentialService, SecretStore store = SecretStore::Kernel);
// One entry ("username" or "password") on its own: the other may be missing.
Result<std::string> load_credential(std::string_view name,
                                    std::string_view service = kCredentialService,
                                    SecretStore store = SecretStore::Kernel);
// Stores both entries; an empty text removes its entry (and only that one), so an empty field
// in the settings form loads back empty.
Result<void> save_credentials(const std::string& username, const std::string& password,
                              std::string_view service = kCredentialService,
                              SecretStore store = SecretStore::Kernel);
// Removes both entries (tests and the README's clean-up advice use this).
void delete_credentials(std::string_view service = kCredentialService,
                        SecretStore store = SecretStore::Kernel);

// Whether a load failed because nothing is stored (rather than because the store failed).
bool is_missing_login(const Error& error);

// Start-up import: takes username/password out of `config` and, when both are non-empty, stores
// them in the configured store and rewrites the file at `path` without them. A failed store keeps
// them in the file silently (the next start tries again); a failed rewrite is returned, since the
// password then stays in the file in plain text.
Result<void> import_credentials_from_config(Config& config, const std::optional<std::string>& path,
                                            std::string_view service = kCredentialService);

}  // namespace kestrel
