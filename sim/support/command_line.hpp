#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "request_log.hpp"

namespace kestrel::sim {

// A command line that did not parse (`problem` empty: --help was asked for). Prints the usage and
// the fault names, to standard output for help, else after the problem to standard error, and
// returns the exit status: 0 for help, 2 otherwise.
int refuse_command_line(std::string_view program, const std::string& problem,
                        std::string_view usage, const std::vector<std::string_view>& fault_names);

// Opens the request log file when a path is given; false, said on standard error, when it
// cannot be written.
bool open_request_log(std::string_view program, RequestLog& log, const std::string& path);

}  // namespace kestrel::sim
