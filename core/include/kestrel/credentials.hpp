#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kestrel/config.hpp"
#include "kestrel/error.hpp"

namespace kestrel {

inline constexpr std::string_view kCredentialService = "kestrel";

// The login pair lives in the kernel key-retention service, in the user keyring, so it outlives
// the program and the terminal. `service` exists so tests never touch a user's stored login.
Result<std::pair<std::string, std::string>> load_credentials(
    std::string_view service = kCredentialService);
Result<void> save_credentials(const std::string& username, const std::string& password,
                              std::string_view service = kCredentialService);
// Removes both entries (tests and the README's clean-up advice use this).
void delete_credentials(std::string_view service = kCredentialService);

// Start-up import: takes username/password out of `config` and, when both are non-empty, stores
// them and rewrites the file at `path` without them. A failed store keeps them in the file
// silently (the next start tries again); a failed rewrite is returned, since the password then
// stays in the file in plain text.
Result<void> import_credentials_from_config(Config& config, const std::optional<std::string>& path,
                                            std::string_view service = kCredentialService);

}  // namespace kestrel
