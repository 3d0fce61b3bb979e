#pragma once

// The program logs in with the secret store's login. So that a test never touches the login of
// the user running it, the program runs under a throw-away account (uid 65534, whose keyring is
// its own) and receives the simulator's login through the start-up import of the configuration.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kestrel/credentials.hpp"

namespace kestrel::testing {

// Tests that run side by side take different ids: each id has its own keyring.
inline constexpr uid_t kThrowAwayId = 65534;

// The command prefix that runs what follows as the throw-away account.
inline std::string as_throwaway_user(uid_t id = kThrowAwayId) {
    return "setpriv --reuid=" + std::to_string(id) + " --regid=" + std::to_string(id) +
           " --clear-groups ";
}

// Hands a directory tree to the throw-away account.
inline void give_to_throwaway_user(const std::filesystem::path& root, uid_t id = kThrowAwayId) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        (void)lchown(entry.path().c_str(), id, id);
    }
    (void)chown(root.c_str(), id, id);
}

// Removes what the program stored in the throw-away account's keyring.
inline void forget_login(uid_t id = kThrowAwayId) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(id) == 0 && setuid(id) == 0) delete_credentials();
        _exit(0);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}

}  // namespace kestrel::testing
