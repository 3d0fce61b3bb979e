#pragma once

// Runs the DXtrade simulator as a child process on an ephemeral 127.0.0.1 port for one test,
// and reads back what it received.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace kestrel::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as received
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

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
    explicit SimProcess(SimOptions options = {}) {
        char pattern[] = "/tmp/kestrel-sim-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::vector<std::string> args{KESTREL_SIM_DXTRADE_BIN, "--port", "0", "--request-log",
                                      (dir_ / "requests.jsonl").string()};
        for (const auto& f : options.faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        if (options.scenario_json) {
            std::ofstream(dir_ / "scenario.json") << *options.scenario_json;
            args.push_back("--scenario");
            args.push_back((dir_ / "scenario.json").string());
        }
        if (options.tls) {
            make_certificate();
            args.insert(args.end(), {"--cert", cert_file(), "--key", (dir_ / "key.pem").string()});
        }
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
        spawn(args);
        port_ = wait_for_port();
        scheme_ = options.tls ? "https" : "http";
    }

    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (kill(pid_, 0) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string cert_file() const { return (dir_ / "cert.pem").string(); }
    const std::filesystem::path& dir() const { return dir_; }
    std::string output() const { return read_file(dir_ / "sim.out"); }

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        std::istringstream lines(read_file(dir_ / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            auto j = nlohmann::json::parse(line);
            RecordedRequest r{j.at("method"), j.at("target"), {}, j.at("body")};
            for (const auto& h : j.at("headers")) r.headers.emplace_back(h.at(0), h.at(1));
            out.push_back(std::move(r));
        }
        return out;
    }

    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : requests()) {
            if (r.method == method && r.path() == path) out.push_back(std::move(r));
        }
        return out;
    }

    // Waits until `count` requests to the path have arrived (the log is written as they come).
    std::vector<RecordedRequest> wait_for(
        std::string_view method, std::string_view path, size_t count = 1,
        std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto found = requests_to(method, path);
            if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void make_certificate() {
        std::string script = std::string(KESTREL_SOURCE_DIR) + "/scripts/make-test-cert";
        std::string command = "'" + script + "' '" + dir_.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !std::filesystem::exists(cert_file())) {
            throw std::runtime_error("scripts/make-test-cert failed");
        }
    }

    void spawn(const std::vector<std::string>& args) {
        std::string out = (dir_ / "sim.out").string();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                close(fd);
            }
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    int wait_for_port() {
        constexpr std::string_view kListening = "listening on 127.0.0.1:";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            std::string text = output();
            if (auto at = text.find(kListening); at != std::string::npos) {
                auto end = text.find('\n', at);
                if (end != std::string::npos) {
                    return std::stoi(text.substr(at + kListening.size()));
                }
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("simulator exited: " + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("simulator did not announce its port: " + output());
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string scheme_;
};

}  // namespace kestrel::testing
