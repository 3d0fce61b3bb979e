#pragma once

#include <fmt/format.h>

#include <string>

namespace kestrel::tui {

// Opens (appending, creating directories) the process-wide debug log; "~/" expands against HOME
// (or "."). Failures are silent and keep the previous log.
void init_debug_log(const std::string& path);

// Writes one already formatted line (it must end in "\n") when a log is open.
void debug_log_write(const std::string& line);

template <typename... Args>
void debug_log(fmt::format_string<Args...> format, Args&&... args) {
    debug_log_write(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kestrel::tui
