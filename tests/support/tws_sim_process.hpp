#pragma once

// Runs the TWS simulator as a child process on ephemeral 127.0.0.1 ports for one test, flips its
// fault switches through the control channel and reads back the requests it decoded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim_child.hpp"
#include "sim_control.hpp"

namespace kestrel::testing {

struct TwsSimOptions {
    std::vector<std::string> faults;           // fault names, as the simulator spells them
    std::optional<std::string> scenario_json;  // a scenario file's content
    std::optional<int> server_version;         // --server-version
    std::vector<std::string> extra_args;

    static TwsSimOptions at_version(int version) {
        TwsSimOptions o;
        o.server_version = version;
        return o;
    }
    static TwsSimOptions with_faults(std::vector<std::string> names) {
        TwsSimOptions o;
        o.faults = std::move(names);
        return o;
    }
};

class TwsSimProcess {
  public:
    explicit TwsSimProcess(TwsSimOptions options = {}) : child_("kestrel-tws-sim") {
        std::vector<std::string> args{KESTREL_SIM_TWS_BIN, "--port",        "0",
                                      "--control-port",    "0",             "--request-log",
                                      child_.request_log()};
        for (const auto& f : options.faults) args.insert(args.end(), {"--fault", f});
        if (options.scenario_json)
            args.insert(args.end(),
                        {"--scenario", child_.write("scenario.json", *options.scenario_json)});
        if (options.server_version)
            args.insert(args.end(), {"--server-version", std::to_string(*options.server_version)});
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
        child_.spawn(args);
        port_ = child_.wait_for_line("listening on 127.0.0.1:");
        control_port_ = child_.wait_for_line("control on 127.0.0.1:");
    }

    int port() const { return port_; }
    int control_port() const { return control_port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string output() const { return child_.output(); }

    // Every decoded request so far, one JSON object each ({"name", "fields", ...}).
    std::vector<nlohmann::json> requests() const { return child_.logged_requests(); }

    std::vector<nlohmann::json> requests_named(std::string_view name) const {
        std::vector<nlohmann::json> out;
        for (auto& r : requests())
            if (r.at("name") == name) out.push_back(std::move(r));
        return out;
    }

    // Waits until `count` requests of that name have arrived (the log is written as they come).
    std::vector<nlohmann::json> wait_for(
        std::string_view name, std::size_t count = 1,
        std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto found = requests_named(name);
            if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The most requests one connection sent within any second, by the log's time stamps (TWS
    // refuses more than 50).
    std::size_t busiest_second() const {
        std::map<int, std::vector<std::int64_t>> by_conn;
        for (const auto& r : requests()) by_conn[r.at("conn")].push_back(r.at("t_ms"));
        std::size_t most = 0;
        for (auto& [conn, times] : by_conn) {
            std::sort(times.begin(), times.end());
            for (std::size_t i = 0, j = 0; j < times.size(); ++j) {
                while (times[j] - times[i] >= 1000) ++i;
                most = std::max(most, j - i + 1);
            }
        }
        return most;
    }

    // Sets and clears fault switches at run time; returns the control channel's answer.
    nlohmann::json faults(const std::vector<std::string>& set,
                          const std::vector<std::string>& clear = {}) const {
        nlohmann::json body{{"set", set}, {"clear", clear}};
        return nlohmann::json::parse(control("POST", "/__sim/fault", body.dump()));
    }

    // Error `code` with `text` to every started client: id -1, or on the symbol's market-data
    // lines. Returns how many messages went out.
    int notice(int code, const std::string& text, const std::string& symbol = {}) const {
        nlohmann::json body{{"code", code}, {"text", text}};
        if (!symbol.empty()) body["symbol"] = symbol;
        return nlohmann::json::parse(control("POST", "/__sim/notice", body.dump())).at("told");
    }

    // Cuts every API connection, as TWS going away does.
    void drop_connections() const { control("POST", "/__sim/drop", ""); }

    // TWS loses its own link to IB (1100) and regains it after `outage`, with its market-data
    // lines and P&L subscriptions dropped (1101) or kept (1102).
    void lose_connectivity(std::chrono::milliseconds outage, bool data_lost) const {
        nlohmann::json body{{"lost_for_ms", outage.count()},
                            {"restore", data_lost ? "data-lost" : "data-maintained"}};
        control("POST", "/__sim/connectivity", body.dump());
    }

    // The API connections as the simulator holds them: client id, market-data lines, ...
    nlohmann::json sessions() const {
        return nlohmann::json::parse(control("GET", "/__sim/sessions", ""));
    }

    // One HTTP/1.1 exchange with the control channel; returns the body.
    std::string control(std::string_view method, std::string_view path,
                        std::string_view body) const {
        return sim_control(control_port_, method, path, body);
    }

  private:
    SimChild child_;
    int port_ = 0;
    int control_port_ = 0;
};

}  // namespace kestrel::testing
