#pragma once

#include <string>

#include "faults.hpp"
#include "request_log.hpp"
#include "scenario.hpp"

namespace kestrel::sim::dxtrade {

struct ServeOptions {
    unsigned short port = 0;  // 0: any free port
    std::string port_file;    // empty: none
    std::string cert_file;    // both set: https and wss
    std::string key_file;
};

// Listens on 127.0.0.1, announces the port and serves the platform until SIGTERM or SIGINT.
// Returns the process exit status.
int serve(const ServeOptions& options, Scenario scenario, FaultSet faults, RequestLog& log);

}  // namespace kestrel::sim::dxtrade
