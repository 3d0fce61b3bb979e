// kestrel-sim-tws: a local TWS / IB Gateway speaking the TWS API socket protocol, for tests and
// demos.
#include <fmt/format.h>

#include <charconv>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "faults.hpp"
#include "market.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "versions.hpp"

namespace {

using namespace kestrel::sim::tws;
using kestrel::sim::RequestLog;
using kestrel::sim::names_of_faults;
using kestrel::sim::open_request_log;
using kestrel::sim::refuse_command_line;

constexpr std::string_view kProgram = "kestrel-sim-tws";

constexpr std::string_view kUsage =
    "usage: kestrel-sim-tws [--port N] [--port-file FILE] [--control-port N]\n"
    "                       [--control-port-file FILE] [--server-version N]\n"
    "                       [--scenario FILE] [--orders N] [--fault NAME]...\n"
    "                       [--request-log FILE]\n";

// Everything taken from the command line. The serve options go to serve() as they are, and the
// rest shapes the scenario, the fault set and the request log.
struct CommandLine {
    ServeOptions serve;
    std::string scenario_file;
    std::vector<Fault> faults;
    std::string request_log;
    int extra_orders = -1;  // -1: as the scenario says
};

template <class T>
bool parse_number(const std::string& text, T& out) {
    // The whole text must be consumed, so "80x" or " 80" fail. Out-of-range values fail too, which
    // keeps ports within 0..65535 through the unsigned short.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Returns the parsed line, or the reason it is not usable (empty for --help).
std::variant<CommandLine, std::string> parse(int argc, char** argv) {
    CommandLine line;
    // Without --server-version the highest supported version is used.
    line.serve.server_version = ver::kHighest;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        // --help wins even after other options. The empty reason marks it as asked for rather than
        // as an error.
        if (option == "--help" || option == "-h") return std::string{};
        // Every other option takes a value, so a trailing option with none is refused before its
        // name is even checked.
        if (i + 1 >= argc) return fmt::format("{} needs a value", option);
        std::string value = argv[++i];
        if (option == "--port" || option == "--control-port") {
            unsigned short port = 0;
            if (!parse_number(value, port)) return fmt::format("bad port \"{}\"", value);
            (option == "--port" ? line.serve.port : line.serve.control_port) = port;
        } else if (option == "--port-file") {
            line.serve.port_file = value;
        } else if (option == "--control-port-file") {
            line.serve.control_port_file = value;
        } else if (option == "--server-version") {
            int v = 0;
            // The version must lie within ver::kLowest..ver::kHighest, both ends included.
            if (!parse_number(value, v) || v < ver::kLowest || v > ver::kHighest)
                return fmt::format("--server-version takes {} to {}, not \"{}\"", ver::kLowest,
                                   ver::kHighest, value);
            line.serve.server_version = v;
        } else if (option == "--scenario") {
            line.scenario_file = value;
        } else if (option == "--orders") {
            // A count outside 0 to 1,000,000 is refused. Leaving the option out keeps -1, which
            // defers to the scenario's own count.
            if (!parse_number(value, line.extra_orders) || line.extra_orders < 0 ||
                line.extra_orders > 1'000'000)
                return fmt::format("bad order count \"{}\"", value);
        } else if (option == "--fault") {
            auto fault = fault_from_name(value);
            if (!fault) return fmt::format("unknown fault \"{}\"", value);
            // Each repeated --fault option adds its own entry.
            line.faults.push_back(*fault);
        } else if (option == "--request-log") {
            line.request_log = value;
        } else {
            return fmt::format("unknown option {}", option);
        }
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse(argc, argv);
    if (auto* problem = std::get_if<std::string>(&parsed))
        return refuse_command_line(kProgram, *problem, kUsage, names_of_faults(all_faults()));
    auto& line = std::get<CommandLine>(parsed);

    Scenario scenario = default_scenario();
    if (!line.scenario_file.empty()) {
        // load_scenario writes into the default scenario, and any problem it reports ends the run
        // with status 2.
        if (auto problem = load_scenario(line.scenario_file, scenario)) {
            fmt::print(stderr, "{}: scenario: {}\n", kProgram, *problem);
            return 2;
        }
    }
    // The command-line count wins over the scenario's extra_orders. Either way the extra orders
    // are added before the Market is built from the scenario.
    add_extra_orders(scenario, line.extra_orders >= 0 ? line.extra_orders : scenario.extra_orders);

    FaultSet faults;
    for (Fault f : line.faults) faults.set(f);

    RequestLog log;
    // Status 1 when the request log cannot be opened.
    if (!open_request_log(kProgram, log, line.request_log)) return 1;
    // The scenario is moved into the Market, so from here on only the Market holds it. serve's
    // result becomes the exit status.
    return serve(line.serve, Market(std::move(scenario)), std::move(faults), log);
}
