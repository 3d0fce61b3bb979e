#pragma once

// The two places a secret can be kept. Each entry is found by the service name and the entry
// name ("username", "password"). Failures carry the store's own description; a missing entry is
// reported as kNoStoredEntry so the callers can tell it from a broken store.

#include <expected>
#include <string>
#include <string_view>

namespace kestrel::secret_store {

using Outcome = std::expected<void, std::string>;
using Secret = std::expected<std::string, std::string>;

namespace kernel_keyring {
Secret read(std::string_view service, std::string_view name);
// The secret must not be empty: the kernel refuses empty payloads.
Outcome write(std::string_view service, std::string_view name, const std::string& secret);
Outcome remove(std::string_view service, std::string_view name);
}  // namespace kernel_keyring

namespace secret_service {
Secret read(std::string_view service, std::string_view name);
Outcome write(std::string_view service, std::string_view name, const std::string& secret);
Outcome remove(std::string_view service, std::string_view name);
}  // namespace secret_service

}  // namespace kestrel::secret_store
