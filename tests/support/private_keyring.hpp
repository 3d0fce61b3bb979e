#pragma once

// The one way end-to-end tests keep the program away from the login of whoever runs them: the
// program runs in a user namespace of its own, where the kernel gives it a fresh user keyring
// (and persistent keyring) that vanish with it. See tests/README.md.

#include <cstdlib>
#include <string>

namespace kestrel::testing {

// Put in front of a shell command line to run it with a private keyring.
inline constexpr const char* kPrivateKeyring = "unshare --user --map-root-user ";

// Whether this machine lets an unprivileged process create a user namespace.
inline bool private_keyring_available() {
    static const bool available =
        std::system((std::string(kPrivateKeyring) + "true >/dev/null 2>&1").c_str()) == 0;
    return available;
}

inline constexpr const char* kNoPrivateKeyring =
    "user namespaces are not available here (unshare --user), so the program could not get a "
    "keyring of its own";

}  // namespace kestrel::testing
