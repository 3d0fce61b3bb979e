// The login in the kernel key-retention service: "user" keys described "<service>:<name>".
//
// They live in the user's persistent keyring, which outlives the program, the terminal and the
// login session, and expires a few days (the kernel's persistent_keyring_expiry) after it was
// last used; a reboot clears it. Kernels without persistent keyrings get the user keyring instead.
#include <fmt/format.h>
#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestrel/credentials.hpp"
#include "secret_store/backends.hpp"

namespace kestrel::secret_store::kernel_keyring {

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

// An entry that was never stored, has expired or was revoked (or invalidated) is simply not there.
bool entry_missing() { return errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED; }

std::string last_store_error() {
    if (entry_missing()) return std::string(kNoStoredEntry);
    return std::strerror(errno);
}

}  // namespace

Secret read(std::string_view service, std::string_view name) {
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

// Adding a key whose description already exists in the keyring replaces its secret.
Outcome write(std::string_view service, std::string_view name, const std::string& secret) {
    const std::string description = entry_description(service, name);
    const long key = in_credential_keyring([&](key_serial_t ring) -> long {
        return add_key(kKeyType, description.c_str(), secret.data(), secret.size(), ring);
    });
    if (key < 0) return std::unexpected(last_store_error());
    return {};
}

Outcome remove(std::string_view service, std::string_view name) {
    const std::string description = entry_description(service, name);
    const long removed = in_credential_keyring([&](key_serial_t ring) -> long {
        const long key = keyctl_search(ring, kKeyType, description.c_str(), 0);
        if (key < 0) return key;
        if (keyctl_invalidate(static_cast<key_serial_t>(key)) == 0) return 0L;
        return keyctl_unlink(static_cast<key_serial_t>(key), ring);
    });
    if (removed < 0 && !entry_missing()) return std::unexpected(last_store_error());
    return {};
}

}  // namespace kestrel::secret_store::kernel_keyring
