#pragma once

// The real program in a tmux pane, logged in to a DXtrade simulator, with standard error left on
// the pane so a stray diagnostic line shows.
//
// The program runs with a private keyring (support/private_keyring.hpp) and receives the
// simulator's login through the start-up import of the configuration, so a test never touches the
// login of whoever runs it and leaves nothing behind.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "private_keyring.hpp"
#include "sim_process.hpp"
#include "temp_files.hpp"
#include "tmux.hpp"

namespace kestrel::testing {

class ProgramSession {
  public:
    static bool can_run() { return private_keyring_available(); }

    // `tui_toml` goes into the configuration's [tui] table (refresh_ms is 50 unless it says).
    ProgramSession(const SimProcess& sim, std::string tui_toml = "refresh_ms = 50\n") {
        const std::string config = home_.file("config.toml");
        write_file(config, "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + sim.base_url() +
                               "\"\nusername = \"demo\"\npassword = \"demo\"\n[tui]\n" + tui_toml);
        const std::string dir = shell_quote(home_.path().string());
        tmux_ = std::make_unique<TmuxSession>(
            "cd " + dir + " && env HOME=" + dir + " TERM=screen " + kPrivateKeyring +
            shell_quote(KESTREL_TUI_BIN) + " --config " + shell_quote(config));
    }
    ~ProgramSession() { tmux_.reset(); }  // ends the program with its terminal
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    TmuxSession& tmux() { return *tmux_; }
    const ScratchDir& home() const { return home_; }

  private:
    ScratchDir home_;
    std::unique_ptr<TmuxSession> tmux_;
};

// A test with the program started against a simulator of its own, showing "DISCONNECTED".
struct ProgramTest : ::testing::Test {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<ProgramSession> program;
    TmuxSession* tmux = nullptr;

    void start(const char* scenario_json) {
        if (!ProgramSession::can_run()) GTEST_SKIP() << kNoPrivateKeyring;
        SimOptions options;
        options.scenario_json = scenario_json;
        sim = std::make_unique<SimProcess>(options);
        program = std::make_unique<ProgramSession>(*sim);
        tmux = &program->tmux();
        ASSERT_TRUE(tmux->wait_for("DISCONNECTED")) << tmux->capture();
    }
};

}  // namespace kestrel::testing
