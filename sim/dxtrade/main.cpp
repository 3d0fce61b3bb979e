// kestrel-sim-dxtrade: a local DXtrade-style trading platform for tests and demos.
#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "faults.hpp"
#include "scenario.hpp"
#include "server.hpp"

namespace {

using namespace kestrel::sim::dxtrade;
using kestrel::sim::RequestLog;
using kestrel::sim::names_of_faults;
using kestrel::sim::open_request_log;
using kestrel::sim::refuse_command_line;

// Passed to refuse_command_line and used as the prefix of error messages.
constexpr std::string_view kProgram = "kestrel-sim-dxtrade";

constexpr std::string_view kUsage =
    "usage: kestrel-sim-dxtrade [--port N] [--port-file FILE] [--cert PEM --key PEM]\n"
    "                           [--scenario FILE] [--fault NAME]... [--request-log FILE]\n"
    "                           [--username U --password P]\n";

// Credentials are optional so that only values actually given on the command line replace the
// scenario's.
struct CommandLine {
    ServeOptions serve;
    std::string scenario_file;
    std::vector<Fault> faults;
    std::string request_log;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// Returns the parsed line, or the reason it is not usable.
std::variant<CommandLine, std::string> parse(int argc, char** argv) {
    // Options are read in pairs. Repeating a single-valued option keeps the last value, while
    // --fault collects every name.
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        // Help returns an empty reason instead of a CommandLine, so main takes the same refusal
        // path as a bad line.
        if (option == "--help" || option == "-h") return std::string{};
        // Every other option needs a following value, and this is checked before the option is
        // recognized: a trailing "--bogus" reports "needs a value".
        if (i + 1 >= argc) return fmt::format("{} needs a value", option);
        std::string value = argv[++i];
        if (option == "--port") {
            unsigned short port = 0;
            // from_chars into unsigned short rejects signs, trailing characters and values that do
            // not fit, so "80x" and "70000" are both refused.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc{} || end != value.data() + value.size())
                return fmt::format("bad port \"{}\"", value);
            line.serve.port = port;
        } else if (option == "--port-file") {
            line.serve.port_file = value;
        } else if (option == "--cert") {
            line.serve.cert_file = value;
        } else if (option == "--key") {
            line.serve.key_file = value;
        } else if (option == "--scenario") {
            line.scenario_file = value;
        } else if (option == "--fault") {
            auto fault = fault_from_name(value);
            if (!fault) return fmt::format("unknown fault \"{}\"", value);
            line.faults.push_back(*fault);
        } else if (option == "--request-log") {
            line.request_log = value;
        } else if (option == "--username") {
            line.username = value;
        } else if (option == "--password") {
            line.password = value;
        } else {
            return fmt::format("unknown option {}", option);
        }
    }
    // The certificate and key must be given together or not at all.
    if (line.serve.cert_file.empty() != line.serve.key_file.empty())
        return "--cert and --key go together";
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse(argc, argv);
    if (auto* problem = std::get_if<std::string>(&parsed))
        return refuse_command_line(kProgram, *problem, kUsage, names_of_faults(all_faults()));
    auto& line = std::get<CommandLine>(parsed);

    // The built-in scenario is used unless a file is named. A file that fails to load ends the
    // program with exit code 2.
    Scenario scenario = default_scenario();
    if (!line.scenario_file.empty()) {
        if (auto problem = load_scenario(line.scenario_file, scenario)) {
            fmt::print(stderr, "{}: scenario: {}\n", kProgram, *problem);
            return 2;
        }
    }
    // Credentials from the command line override those in the scenario, including a loaded one.
    if (line.username) scenario.username = *line.username;
    if (line.password) scenario.password = *line.password;

    FaultSet faults;
    for (Fault f : line.faults) faults.set(f);

    RequestLog log;
    // A request log that cannot be opened ends the program with 1; otherwise serve's result
    // becomes the exit code.
    if (!open_request_log(kProgram, log, line.request_log)) return 1;
    return serve(line.serve, std::move(scenario), std::move(faults), log);
}
