/*
 * Shared command-line helpers of the simulators: printing usage with the fault names and choosing
 * the exit status, and opening the request log file.
 */
#include "command_line.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace kestrel::sim {

int refuse_command_line(std::string_view program, const std::string& problem,
                        std::string_view usage, const std::vector<std::string_view>& fault_names) {
    const bool help = problem.empty();
    std::FILE* out = help ? stdout : stderr;
    if (!help) fmt::print(stderr, "{}: {}\n", program, problem);
    fmt::print(out, "{}", usage);
    std::string names;
    // Each name gets a leading space, so {"a", "b"} prints "faults: a b" and an empty list prints
    // "faults:".
    for (std::string_view name : fault_names) names += fmt::format(" {}", name);
    fmt::print(out, "faults:{}\n", names);
    return help ? 0 : 2;
}

bool open_request_log(std::string_view program, RequestLog& log, const std::string& path) {
    // An empty path means no log file is wanted and counts as success.
    if (path.empty() || log.open_file(path)) return true;
    fmt::print(stderr, "{}: cannot write the request log {}\n", program, path);
    return false;
}

}  // namespace kestrel::sim
