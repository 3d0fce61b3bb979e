#pragma once

// One simulator as a child process of a test: its scratch folder, its output (standard output
// and error in one file) and its request log; stopped and cleaned up with the object.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrel::testing {

class SimChild {
  public:
    // A fresh scratch folder /tmp/{prefix}-XXXXXX; nothing runs yet.
    explicit SimChild(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }

    ~SimChild() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (kill(pid_, 0) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    std::string request_log() const { return (dir_ / "requests.jsonl").string(); }
    std::string output() const { return read_file(dir_ / "sim.out"); }

    // Writes `content` into the scratch folder; returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(dir_ / name) << content;
        return (dir_ / name).string();
    }

    // Starts args[0] with the rest as its arguments; it dies with the test's process.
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

    // The number after `prefix` once the simulator printed the whole line ("listening on
    // 127.0.0.1:"); throws when it exits or stays silent for 15 s.
    int wait_for_line(std::string_view prefix) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            std::string text = output();
            if (auto at = text.find(prefix); at != std::string::npos) {
                if (text.find('\n', at) != std::string::npos)
                    return std::stoi(text.substr(at + prefix.size()));
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("simulator exited: " + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("simulator did not announce \"" + std::string(prefix) +
                                 "\": " + output());
    }

    // Every request logged so far, one JSON object each, in arrival order.
    std::vector<nlohmann::json> logged_requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream lines(read_file(dir_ / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

  private:
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

}  // namespace kestrel::testing
