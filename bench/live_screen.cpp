// Whole-program figures of the live screen, the real program on a pseudo-terminal against the
// local DXtrade simulator:
//   1. quote to screen: from the moment the simulator is told a new price (it pushes the quote at
//      once) until the program has written that price to its terminal; 100 quotes, median and
//      90th percentile. The control request to the simulator is inside the measured time.
//   2. bytes written by idle passes (no events, nothing changes) over two seconds.
//   3. CPU of the program while 20 subscribed symbols move every 20 ms (1,000 quotes and 1,000
//      trades per second).
//   4. time from the push channel being cut to the " RECONNECTING " badge, and to " CONNECTED "
//      again once the program has reconnected on its own.
//
//   bench_live_screen [build-dir]
// The program runs with a private keyring (a user namespace of its own, like the end-to-end tests)
// so its login import never touches the login of whoever runs this.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string g_sim_binary;
const char* sim_binary() { return g_sim_binary.c_str(); }
}  // namespace

#define KESTREL_SIM_DXTRADE_BIN sim_binary()
#ifndef KESTREL_SOURCE_DIR
#define KESTREL_SOURCE_DIR ""
#endif
#include "../tests/support/private_keyring.hpp"
#include "../tests/support/sim_process.hpp"
#include "../tests/support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program on a pseudo-terminal; a reader thread keeps everything it writes, with the time
// each chunk arrived.
class ProgramOnPty {
  public:
    ProgramOnPty(const std::string& binary, const std::string& config, const std::string& home) {
        winsize size{40, 120, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "xterm-256color", 1);
            // unshare replaces itself with the program, so pid_ stays the program's own.
            execlp("unshare", "unshare", "--user", "--map-root-user", binary.c_str(), "--config",
                   config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        reader_ = std::thread([this] { read_loop(); });
    }
    ~ProgramOnPty() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        reader_.join();
        close(master_);
    }

    void send(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    pid_t pid() const { return pid_; }

    size_t mark() {
        std::lock_guard lock(mutex_);
        return text_.size();
    }
    // The arrival time of the chunk that completed `needle` after `from`; absent on time-out.
    std::optional<Clock::time_point> wait_for(const std::string& needle, size_t from,
                                              std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        ready_.wait_for(lock, timeout, [&] {
            const auto at = text_.find(needle, from);
            if (at == std::string::npos) return false;
            const size_t end = at + needle.size();
            for (const auto& [offset, when] : chunks_) {
                if (offset >= end) {
                    found = when;
                    break;
                }
            }
            return true;
        });
        return found;
    }

  private:
    void read_loop() {
        char buffer[65536];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<size_t>(n));
            chunks_.emplace_back(text_.size(), now);
            ready_.notify_all();
        }
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string text_;
    std::vector<std::pair<size_t, Clock::time_point>> chunks_;
};

// One POST to the simulator's control endpoint over a plain socket, answer read and dropped.
void post(int port, const std::string& path, const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return;
    }
    const std::string request = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
        path, body.size(), body);
    (void)!write(fd, request.data(), request.size());
    char answer[4096];
    while (read(fd, answer, sizeof answer) > 0) {
    }
    close(fd);
}

std::string write_config(const kestrel::testing::ScratchDir& home, const std::string& base_url) {
    const std::string config = home.file("config.toml");
    kestrel::testing::write_file(
        config, "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + base_url +
                    "\"\nusername = \"demo\"\npassword = \"demo\"\n[tui]\nrefresh_ms = 100\n");
    return config;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[at];
}

long cpu_ticks(pid_t pid) {
    const std::string stat = kestrel::testing::read_file(fmt::format("/proc/{}/stat", pid));
    const auto close_paren = stat.rfind(')');
    std::vector<std::string> fields;
    size_t start = close_paren + 2;
    while (start < stat.size()) {
        const size_t space = stat.find(' ', start);
        fields.push_back(stat.substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    // utime and stime are fields 14 and 15 of the whole line; here 12 and 13 after the name.
    return std::stol(fields.at(11)) + std::stol(fields.at(12));
}

bool connect_and_select(ProgramOnPty& program, int rows_down) {
    if (!program.wait_for("DISCONNECTED", 0)) return false;
    size_t from = program.mark();
    program.send("c");
    if (!program.wait_for("CONNECTED ", from, 60s)) return false;
    for (int i = 0; i < rows_down; ++i) {
        program.send("j");
        std::this_thread::sleep_for(150ms);
    }
    return true;
}

int quote_latency_and_idle(const std::string& program_binary) {
    kestrel::testing::SimOptions options;
    options.scenario_json = R"({
      "accounts": [{"id": "PA1", "accountCode": "DEMO1", "paperMoney": true, "cash": 100000,
                    "routes": {"STOCK": "SMART"}}],
      "current_account": "PA1",
      "symbols": [{"symbol": "AAPL", "id": 1001, "type": "STOCK", "price": 100.00, "spread": 0}],
      "positions": [{"account": "PA1", "symbol": "AAPL", "quantity": 100, "cost_basis": 90}],
      "prices_move": false
    })";
    kestrel::testing::SimProcess sim(options);
    kestrel::testing::ScratchDir home;
    ProgramOnPty program(program_binary, write_config(home, sim.base_url()), home.path().string());
    if (!connect_and_select(program, 1) || !program.wait_for("100.00", 0)) {
        fmt::print(stderr, "the program did not connect and show the quote\n");
        return 1;
    }
    std::vector<double> millis;
    for (int i = 0; i < 100; ++i) {
        const int digit = 1 + i % 9;
        const std::string price = fmt::format("{0}{0}{0}.{0}{0}", digit);
        const size_t from = program.mark();
        const auto start = Clock::now();
        post(sim.port(), "/__sim/price", fmt::format(R"({{"symbol":"AAPL","price":{}}})", price));
        // Only the cells that change are written, so the price's cents (which change every
        // time) are what shows up; nothing else on the screen moves meanwhile.
        const auto shown = program.wait_for(price.substr(price.size() - 2), from, 10s);
        if (!shown) {
            fmt::print(stderr, "price {} never reached the screen\n", price);
            return 1;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(*shown - start).count());
        std::this_thread::sleep_for(20ms);
    }
    fmt::print(
        "quote to screen over a pseudo-terminal, 100 quotes: median {:.2f} ms, "
        "90th percentile {:.2f} ms, worst {:.2f} ms\n",
        percentile(millis, 0.5), percentile(millis, 0.9), percentile(millis, 1.0));

    std::this_thread::sleep_for(1s);
    const size_t before = program.mark();
    std::this_thread::sleep_for(2s);
    fmt::print("idle passes (refresh_ms 100) over 2 s: {} bytes written\n",
               program.mark() - before);

    const size_t cut_at = program.mark();
    const auto cut = Clock::now();
    post(sim.port(), "/__sim/drop-push", "{}");
    const auto badge = program.wait_for("RECONNECTING", cut_at, 30s);
    const auto back = program.wait_for("Reconnected after", cut_at, 60s);
    if (!badge || !back) {
        fmt::print(stderr, "the badge did not change and come back\n");
        return 1;
    }
    fmt::print("push channel cut -> RECONNECTING badge: {:.1f} ms; -> CONNECTED again: {:.2f} s\n",
               std::chrono::duration<double, std::milli>(*badge - cut).count(),
               std::chrono::duration<double>(*back - cut).count());
    return 0;
}

int cpu_under_quotes(const std::string& program_binary) {
    std::string symbols;
    std::string positions;
    for (int i = 0; i < 20; ++i) {
        const std::string name = fmt::format("SYM{:02}", i);
        symbols +=
            fmt::format(R"({}{{"symbol":"{}","id":{},"type":"STOCK","price":{},"spread":0.02}})",
                        i ? "," : "", name, 2000 + i, 50 + i);
        positions +=
            fmt::format(R"({}{{"account":"PA1","symbol":"{}","quantity":10,"cost_basis":40}})",
                        i ? "," : "", name);
    }
    kestrel::testing::SimOptions options;
    options.scenario_json = fmt::format(R"({{
      "accounts": [{{"id": "PA1", "accountCode": "DEMO1", "paperMoney": true, "cash": 100000,
                    "routes": {{"STOCK": "SMART"}}}}],
      "current_account": "PA1",
      "symbols": [{}], "positions": [{}], "tick_ms": 20
    }})",
                                        symbols, positions);
    kestrel::testing::SimProcess sim(options);
    kestrel::testing::ScratchDir home;
    ProgramOnPty program(program_binary, write_config(home, sim.base_url()), home.path().string());
    if (!connect_and_select(program, 20)) {
        fmt::print(stderr, "the program did not connect\n");
        return 1;
    }
    std::this_thread::sleep_for(2s);
    const long ticks_before = cpu_ticks(program.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(10s);
    const long ticks = cpu_ticks(program.pid()) - ticks_before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double share =
        100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    fmt::print(
        "CPU of the program, 20 symbols moving every 20 ms (1,000 quotes/s): {:.1f} % of a "
        "core\n",
        share);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kestrel::testing::private_keyring_available()) {
        fmt::print(stderr, "{}\n", kestrel::testing::kNoPrivateKeyring);
        return 1;
    }
    const fs::path build =
        argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path();
    g_sim_binary = (build / "sim" / "kestrel-sim-dxtrade").string();
    const std::string program = (build / "tui" / "kestrel-tui").string();
    for (const auto& path : {g_sim_binary, program}) {
        if (!fs::exists(path)) {
            fmt::print(stderr, "not found: {}\n", path);
            return 1;
        }
    }
    if (int status = quote_latency_and_idle(program); status != 0) return status;
    return cpu_under_quotes(program);
}
