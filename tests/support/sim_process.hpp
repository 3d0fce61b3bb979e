/*
 * Starts the simulator binary named by KESTREL_SIM_DXTRADE_BIN through a SimChild, on port 0 and
 * with a request log in the child's scratch folder, then reads the real port from the line the
 * simulator prints once it listens. Options add faults, a scenario file written into the folder, a
 * certificate made by a script for TLS, and raw extra arguments, in that order on the command
 * line. The simulator appends each received request to the log as one JSON line. requests() parses
 * that log into RecordedRequest values, and the filtering and waiting helpers build on it. The
 * child is stopped and its folder removed when the SimProcess goes away.
 */
#pragma once

// Runs the DXtrade simulator as a child process on an ephemeral 127.0.0.1 port for one test,
// and reads back what it received.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sim_child.hpp"

namespace kestrel::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as received
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Everything before the first '?'. With no '?', find gives npos and substr keeps the whole
    // target: "/orders?x=1" gives "/orders", and "/orders" stays "/orders".
    std::string path() const { return target.substr(0, target.find('?')); }
    std::string query() const {
        auto q = target.find('?');
        return q == std::string::npos ? std::string() : target.substr(q + 1);
    }
    std::vector<std::string> header_names() const {
        std::vector<std::string> names;
        for (const auto& [name, value] : headers) names.push_back(name);
        return names;
    }
    // Compares names letter by letter, ignoring ASCII case, so "content-type" finds
    // "Content-Type". Only the first matching header's value is returned.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return v;
            }
        }
        return std::nullopt;
    }
};

struct SimOptions {
    std::vector<std::string> faults;           // fault names, as the simulator spells them
    std::optional<std::string> scenario_json;  // a scenario file's content
    bool tls = false;                          // https and wss with a throw-away certificate
    std::vector<std::string> extra_args;

    static SimOptions with_faults(std::vector<std::string> names) {
        SimOptions o;
        o.faults = std::move(names);
        return o;
    }
    static SimOptions over_tls() {
        SimOptions o;
        o.tls = true;
        return o;
    }
};

class SimProcess {
  public:
    // Port 0 makes the simulator bind a port the system picks; the real number is read back below.
    explicit SimProcess(SimOptions options = {}) : child_("kestrel-sim") {
        std::vector<std::string> args{KESTREL_SIM_DXTRADE_BIN, "--port", "0", "--request-log",
                                      child_.request_log()};
        for (const auto& f : options.faults) args.insert(args.end(), {"--fault", f});
        if (options.scenario_json)
            args.insert(args.end(),
                        {"--scenario", child_.write("scenario.json", *options.scenario_json)});
        // The script writes cert.pem and key.pem into the scratch folder before the simulator
        // starts and is pointed at them.
        if (options.tls) {
            make_certificate();
            args.insert(args.end(),
                        {"--cert", cert_file(), "--key", (child_.dir() / "key.pem").string()});
        }
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
        child_.spawn(args);
        // Blocks for up to 15 s and throws if the simulator exits first. Because child_ is already
        // fully built, its destructor still stops the process and removes the folder when this
        // constructor throws.
        port_ = child_.wait_for_line("listening on 127.0.0.1:");
        scheme_ = options.tls ? "https" : "http";
    }

    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string cert_file() const { return (child_.dir() / "cert.pem").string(); }
    const std::filesystem::path& dir() const { return child_.dir(); }
    std::string output() const { return child_.output(); }

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        for (const auto& j : child_.logged_requests()) {
            // at() throws when a log line lacks method, target, headers or body. Headers are
            // logged as [name, value] pairs, and their order and any duplicates are kept.
            RecordedRequest r{j.at("method"), j.at("target"), {}, j.at("body")};
            for (const auto& h : j.at("headers")) r.headers.emplace_back(h.at(0), h.at(1));
            out.push_back(std::move(r));
        }
        return out;
    }

    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
        std::vector<RecordedRequest> out;
        // requests() rereads and reparses the whole log on every call, so each match is a private
        // copy that can be moved out. The path comparison ignores the query.
        for (auto& r : requests()) {
            if (r.method == method && r.path() == path) out.push_back(std::move(r));
        }
        return out;
    }

    // Waits until `count` requests to the path have arrived (the log is written as they come).
    std::vector<RecordedRequest> wait_for(
        std::string_view method, std::string_view path, size_t count = 1,
        std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        // The deadline is checked only after a poll, so at least one read happens even with a zero
        // limit. On timeout the method returns what it found, possibly fewer than count, so
        // callers must check the size.
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto found = requests_to(method, path);
            if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    void make_certificate() {
        std::string script = std::string(KESTREL_SOURCE_DIR) + "/scripts/make-test-cert";
        // The script path and the folder are single-quoted for the shell. Its output is discarded,
        // so a failure leaves only the generic error below.
        std::string command = "'" + script + "' '" + child_.dir().string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !std::filesystem::exists(cert_file())) {
            throw std::runtime_error("scripts/make-test-cert failed");
        }
    }

    SimChild child_;
    int port_ = 0;
    std::string scheme_;
};

}  // namespace kestrel::testing
