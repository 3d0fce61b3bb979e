// Hotkey-to-order latency against the local DXtrade simulator: the time one `place_order` of the
// connector takes from the call (the moment a hotkey handler makes it) until the platform has
// answered the order POST, pre-check included. That answer comes after the POST arrived, so the
// figures are an upper bound of key-press-to-arrival. 100 orders; median and worst are printed.
//
//   bench_hotkey_latency [path/to/kestrel-sim-dxtrade]
// Without an argument the simulator is looked for next to this program's build tree.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {
std::string g_sim_binary;
const char* sim_binary() { return g_sim_binary.c_str(); }
}  // namespace

#define KESTREL_SIM_DXTRADE_BIN sim_binary()
#ifndef KESTREL_SOURCE_DIR
#define KESTREL_SOURCE_DIR ""
#endif
#include "../core/src/dxtrade/connect.hpp"
#include "../tests/support/sim_process.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    g_sim_binary = argc > 1 ? argv[1]
                            : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "sim" /
                               "kestrel-sim-dxtrade")
                                  .string();
    if (!fs::exists(g_sim_binary)) {
        fmt::print(stderr, "simulator not found at {}\n", g_sim_binary);
        return 1;
    }
    kestrel::testing::SimProcess sim;
    kestrel::Config config;
    config.broker.base_url = sim.base_url();
    auto session = kestrel::dxtrade::connect_with_login(config, "demo", "demo");
    if (!session) {
        fmt::print(stderr, "connect failed: {}\n", session.error().display());
        return 1;
    }

    // The connector's always-on order lines would flood the terminal; they still get written.
    int saved_stderr = dup(STDERR_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);

    constexpr int kPresses = 100;
    std::vector<double> micros;
    int failures = 0;
    for (int i = 0; i < kPresses; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto placed = session->handle->place_order("AAPL", "BUY", 1, "LIMIT", 100.0 + i * 0.01,
                                                   "DAY", std::nullopt, std::nullopt);
        auto took = std::chrono::steady_clock::now() - start;
        if (!placed) ++failures;
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    dup2(saved_stderr, STDERR_FILENO);
    close(null_fd);
    close(saved_stderr);

    std::sort(micros.begin(), micros.end());
    double median = (micros[kPresses / 2 - 1] + micros[kPresses / 2]) / 2;
    size_t arrived = sim.requests_to("POST", "/api/orders/single").size();
    fmt::print("hotkey -> order POST answered (pre-check included), {} presses over loopback:\n",
               kPresses);
    fmt::print(
        "  median {:.0f} us, best {:.0f} us, worst {:.0f} us; {} failed, {} orders "
        "arrived\n",
        median, micros.front(), micros.back(), failures, arrived);
    return failures == 0 && arrived == kPresses ? 0 : 1;
}
