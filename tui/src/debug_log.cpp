#include "debug_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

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
    const int fd = ::open(full_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;

    DebugLog& log = debug_log_state();
    const std::lock_guard lock(log.mutex);
    if (log.fd >= 0) ::close(log.fd);
    log.fd = fd;
}

void debug_log_write(const std::string& line) {
    DebugLog& log = debug_log_state();
    const std::lock_guard lock(log.mutex);
    if (log.fd < 0) return;
    // One write per line keeps lines whole even when another process appends to the same file.
    [[maybe_unused]] const ssize_t written = ::write(log.fd, line.data(), line.size());
}

}  // namespace kestrel::tui
