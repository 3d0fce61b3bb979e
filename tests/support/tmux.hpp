#pragma once

// Drives a program inside a private tmux server: its own socket, no user configuration, a fixed
// window size. The server is killed when the session object goes away.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrel::testing {

// Runs `argv` to completion and returns its standard output (standard error discarded).
// Without `read_output` the output goes to /dev/null: a command that leaves a daemon behind
// (the tmux server) would otherwise hold the pipe open forever.
inline std::string run_and_read(const std::vector<std::string>& argv, bool read_output = true) {
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (read_output) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    return text;
}

// Single-quotes `s` for the shell tmux runs the command with.
inline std::string shell_quote(const std::string& s) {
    std::string quoted = "'";
    for (char c : s) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

class TmuxSession {
  public:
    // Starts `command` (a shell command line) in a detached width x height session. After the
    // command ends the pane prints "[exit N]" and stays, so its screen and status can be read.
    explicit TmuxSession(const std::string& command, int width = 120, int height = 40)
        : socket_(unique_socket_name()) {
        const std::string wrapped = command + "; echo \"[exit $?]\"; sleep 600";
        tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "-s",
              "main", wrapped});
    }
    ~TmuxSession() { tmux({"kill-server"}, false); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Sends keys in tmux's key-name syntax ("c", "Escape", "C-c", "M-1").
    void send_keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"send-keys", "-t", "main"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }

    // The visible screen, one line per row; with `colours`, SGR escape sequences included.
    // Trailing spaces are kept so right-aligned text can be checked.
    std::string capture(bool colours = false) {
        std::vector<std::string> args{"capture-pane", "-p", "-N", "-t", "main"};
        if (colours) args.push_back("-e");
        return tmux(args);
    }

    std::vector<std::string> lines() {
        std::vector<std::string> rows;
        std::istringstream in(capture());
        for (std::string line; std::getline(in, line);) rows.push_back(line);
        return rows;
    }

    // A tmux format evaluated for the pane, for example "#{alternate_on}".
    std::string pane_format(const std::string& format) {
        std::string value = tmux({"display-message", "-p", "-t", "main", format});
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    // Waits until the screen contains `text`; false after `timeout`.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (capture().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The command's exit status once it has ended.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!wait_for("[exit ", timeout)) return std::nullopt;
        const std::string screen = capture();
        const auto at = screen.rfind("[exit ");
        return std::stoi(screen.substr(at + 6));
    }

  private:
    static std::string unique_socket_name() {
        static std::atomic<int> counter = 0;
        return "kestrel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    std::string tmux(const std::vector<std::string>& args, bool read_output = true) {
        std::vector<std::string> argv{"tmux", "-L", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_and_read(argv, read_output);
    }

    std::string socket_;
};

}  // namespace kestrel::testing
