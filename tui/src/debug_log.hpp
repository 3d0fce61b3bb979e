#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace kestrel::tui {

// Opens (appending, creating directories) the process-wide debug log; "~/" expands against HOME
// (or "."). Failures are silent and keep the previous log.
void init_debug_log(const std::string& path);

// Writes one already formatted line (it must end in "\n") when a log is open, with its control
// characters escaped.
void debug_log_write(std::string_view line);

template <typename... Args>
void debug_log(fmt::format_string<Args...> format, Args&&... args) {
    debug_log_write(fmt::format(format, std::forward<Args>(args)...));
}

// Whether standard error is the terminal behind `terminal_fd`, where a diagnostic line would land
// on top of the screen.
bool stderr_is_terminal(int terminal_fd);

// While it lives, and while standard error is the terminal behind `terminal_fd`, every diagnostic
// line of the process goes to the debug log, or nowhere when none is open. Redirected standard
// error keeps getting them.
class DiagnosticsOffScreen {
  public:
    explicit DiagnosticsOffScreen(int terminal_fd);
    ~DiagnosticsOffScreen();
    DiagnosticsOffScreen(const DiagnosticsOffScreen&) = delete;
    DiagnosticsOffScreen& operator=(const DiagnosticsOffScreen&) = delete;

  private:
    bool redirected_ = false;
};

}  // namespace kestrel::tui
