#pragma once

#include <string>

#include "faults.hpp"
#include "market.hpp"
#include "request_log.hpp"

namespace kestrel::sim::tws {

struct ServeOptions {
    unsigned short port = 0;          // 0: any free port
    std::string port_file;            // empty: none
    unsigned short control_port = 0;  // the HTTP control channel; 0: any free port
    std::string control_port_file;
    int server_version = 0;
};

// Listens on 127.0.0.1, announces the ports and serves until SIGTERM or SIGINT.
// Returns the process exit status.
int serve(const ServeOptions& options, Market market, FaultSet faults, RequestLog& log);

}  // namespace kestrel::sim::tws
