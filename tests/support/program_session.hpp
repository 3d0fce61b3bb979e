#pragma once

// The real program in a tmux pane, logged in to a DXtrade simulator, with standard error left on
// the pane so a stray diagnostic line shows.
//
// The program logs in with the secret store's login. So that a test never touches the login of
// the user running it, the program runs under a throw-away account (uid 65534, whose keyring is
// its own) and receives the simulator's login through the start-up import of the configuration.
// Needs root (tests skip without it).

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kestrel/credentials.hpp"
#include "sim_process.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {

class ProgramSession {
  public:
    static constexpr uid_t kThrowAwayId = 65534;

    static bool can_run() { return geteuid() == 0; }

    // `tui_toml` goes into the configuration's [tui] table (refresh_ms is 50 unless it says).
    ProgramSession(const SimProcess& sim, std::string tui_toml = "refresh_ms = 50\n") {
        const std::string config = home_.file("config.toml");
        write_file(config, "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + sim.base_url() +
                               "\"\nusername = \"demo\"\npassword = \"demo\"\n[tui]\n" + tui_toml);
        namespace fs = std::filesystem;
        for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
            (void)lchown(entry.path().c_str(), kThrowAwayId, kThrowAwayId);
        }
        (void)chown(home_.path().c_str(), kThrowAwayId, kThrowAwayId);
        const std::string dir = shell_quote(home_.path().string());
        tmux_ = std::make_unique<TmuxSession>(
            "cd " + dir + " && env HOME=" + dir + " TERM=screen setpriv --reuid=" +
            std::to_string(kThrowAwayId) + " --regid=" + std::to_string(kThrowAwayId) +
            " --clear-groups " + shell_quote(KESTREL_TUI_BIN) + " --config " + shell_quote(config));
    }
    ~ProgramSession() {
        tmux_.reset();  // ends the program with its terminal
        forget_login();
    }
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    TmuxSession& tmux() { return *tmux_; }
    const ScratchDir& home() const { return home_; }

  private:
    // Removes what the program stored in the throw-away account's keyring.
    static void forget_login() {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgid(kThrowAwayId) == 0 && setuid(kThrowAwayId) == 0) delete_credentials();
            _exit(0);
        }
        if (pid > 0) waitpid(pid, nullptr, 0);
    }

    ScratchDir home_;
    std::unique_ptr<TmuxSession> tmux_;
};

}  // namespace kestrel::testing
