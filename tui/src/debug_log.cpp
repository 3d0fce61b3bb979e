#include "debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "kestrel/debug.hpp"

namespace kestrel::tui {

namespace {

// The process-wide debug log: one open file at most, guarded so any thread may write.
struct DebugLog {
    std::mutex mutex;
    int fd = -1;
};

DebugLog& debug_log_state() {
    static DebugLog log;
    return log;
}

// Only "~/" is expanded; "~user/..." and a lone "~" are taken literally.
std::string expand_home(const std::string& path) {
    if (!path.starts_with("~/")) return path;
    const char* home = std::getenv("HOME");
    return fmt::format("{}/{}", home != nullptr ? home : ".", path.substr(2));
}

}  // namespace

void init_debug_log(const std::string& path) {
    const std::string full_path = expand_home(path);
    const auto parent = std::filesystem::path(full_path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
    const int fd = ::open(full_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;

    DebugLog& log = debug_log_state();
    const std::lock_guard lock(log.mutex);
    if (log.fd >= 0) ::close(log.fd);
    log.fd = fd;
}

void debug_log_write(std::string_view line) {
    // Lines carry the platforms' texts: nothing in them may drive a terminal that shows the log.
    const bool ends_line = line.ends_with('\n');
    std::string escaped = escape_controls(ends_line ? line.substr(0, line.size() - 1) : line);
    if (ends_line) escaped.push_back('\n');
    DebugLog& log = debug_log_state();
    const std::lock_guard lock(log.mutex);
    if (log.fd < 0) return;
    // One write per line keeps lines whole even when another process appends to the same file.
    [[maybe_unused]] const ssize_t written = ::write(log.fd, escaped.data(), escaped.size());
}

bool stderr_is_terminal(int terminal_fd) {
    if (!::isatty(STDERR_FILENO)) return false;
    struct stat err {};
    struct stat term {};
    if (::fstat(STDERR_FILENO, &err) != 0 || ::fstat(terminal_fd, &term) != 0) return false;
    return S_ISCHR(err.st_mode) && S_ISCHR(term.st_mode) && err.st_rdev == term.st_rdev;
}

DiagnosticsOffScreen::DiagnosticsOffScreen(int terminal_fd)
    : redirected_(stderr_is_terminal(terminal_fd)) {
    if (redirected_)
        diagnostic_sink().redirect([](std::string_view line) { debug_log_write(line); });
}

DiagnosticsOffScreen::~DiagnosticsOffScreen() {
    if (redirected_) diagnostic_sink().redirect({});
}

}  // namespace kestrel::tui
