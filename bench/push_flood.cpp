// End-to-end push throughput over a loopback WebSocket: starts the DXtrade simulator with the
// recorded bench scenario, logs in, opens the push channel as the connector does, has the
// simulator push a burst of messages as fast as this side takes them, and splits, decodes and
// applies every frame to an AppState on one thread. Reports messages per second received and
// applied, and the CPU both processes used (from /proc).
//
//   bench_push_flood [QUOTE_COUNT [ORDERS_COUNT]]

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../core/src/dxtrade/cookie_jar.hpp"
#include "../core/src/dxtrade/frames.hpp"
#include "../core/src/dxtrade/handshake.hpp"
#include "../core/src/dxtrade/http_client.hpp"
#include "../core/src/dxtrade/login.hpp"
#include "../core/src/dxtrade/messages_wire.hpp"
#include "../core/src/dxtrade/push_connection.hpp"

namespace fs = std::filesystem;

namespace {
std::string g_sim_binary;
const char* sim_binary() { return g_sim_binary.c_str(); }
}  // namespace
#define KESTREL_SIM_DXTRADE_BIN sim_binary()

#include "../tests/support/sim_process.hpp"

namespace {

using namespace kestrel;
using namespace kestrel::dxtrade;
using Clock = std::chrono::steady_clock;

// User plus system CPU time of a process so far, in seconds.
double cpu_seconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) start after the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Session {
    std::unique_ptr<HttpClient> client;
    std::unique_ptr<PushConnection> push;
    HeaderList headers;
};

Result<Session> connect(const std::string& base_url) {
    auto client = HttpClient::create();
    if (!client) return std::unexpected(client.error());
    CookieJar cookies;
    auto csrf = log_in(**client, base_url, "demo", "demo", cookies);
    if (!csrf) return std::unexpected(csrf.error());
    const std::string host = base_url.substr(base_url.find("://") + 3);
    auto push = open_push_connection(
        PushTarget{push_connect_url(base_url), host, cookies.to_header_string(), base_url});
    if (!push) return std::unexpected(push.error());
    Session session{std::move(*client), std::move(*push),
                    HeaderList{{"Cookie", cookies.to_header_string()},
                               {"X-CSRF-Token", *csrf},
                               {"Content-Type", "application/json"}}};
    if (auto subscribed =
            session.client->send(Method::Put, base_url + "/api/marketdata", session.headers,
                                 R"({"symbolsToAdd":["AAPL","MSFT","TSLA"],"symbolsToRemove":[]})");
        !subscribed) {
        return std::unexpected(Error::http(subscribed.error().describe()));
    }
    return session;
}

// Reads and applies frames until `count` messages of `type` arrived (or nothing came for 10 s).
bool flood(Session& session, const std::string& base_url, std::string_view type, long count,
           const std::string& sim_pid) {
    AppState state;
    // Kept from frame to frame, as the push reader keeps them.
    AtmosphereFrame frame;
    std::vector<BrokerEvent> events;
    auto apply_frame = [&](const std::string& text) {
        parse_atmosphere_frame(text, frame);
        for (auto& message : frame.messages) {
            events.clear();
            into_broker_events(std::move(message), events);
            for (auto& event : events) state.apply(std::move(event));
        }
        return frame.messages.size();
    };
    // What the connection brings first (the opening messages) is applied but not measured; the
    // price ticks go on underneath and are counted with the burst.
    const auto settled = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < settled) {
        PushRead read = session.push->read(settled);
        if (read.kind == PushReadKind::Closed || read.kind == PushReadKind::Failed) return false;
        if (read.kind != PushReadKind::Text) continue;
        apply_frame(read.text);
    }
    const std::string marker = fmt::format("{{\"type\":\"{}\"", type);
    const double own_before = cpu_seconds("self"), sim_before = cpu_seconds(sim_pid);
    const auto start = Clock::now();
    if (auto started =
            session.client->send(Method::Post, base_url + "/__sim/flood", session.headers,
                                 fmt::format(R"({{"type":"{}","count":{}}})", type, count));
        !started) {
        fmt::print(stderr, "flood: {}\n", started.error().describe());
        return false;
    }
    long received = 0, messages = 0;
    std::size_t bytes = 0;
    while (received < count) {
        PushRead read = session.push->read(Clock::now() + std::chrono::seconds(10));
        if (read.kind != PushReadKind::Text) {
            fmt::print(stderr, "the push channel stopped after {} {} messages\n", received, type);
            return false;
        }
        bytes += read.text.size();
        if (read.text.find(marker) != std::string::npos) ++received;
        messages += static_cast<long>(apply_frame(read.text));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double own = cpu_seconds("self") - own_before, sim = cpu_seconds(sim_pid) - sim_before;
    fmt::print(
        "{:>6} x {:>7}: {:>9.0f} messages/s received and applied ({} messages, {:.1f} MB, {:.2f} "
        "s); CPU: this side {:.2f} s ({:.0f} % of a core, {:.2f} µs a message), simulator {:.2f} "
        "s\n",
        type, count, static_cast<double>(messages) / seconds, messages,
        static_cast<double>(bytes) / 1e6, seconds, own, 100.0 * own / seconds,
        1e6 * own / static_cast<double>(messages), sim);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long quotes = argc > 1 ? std::stol(argv[1]) : 1'000'000;
    const long orders = argc > 2 ? std::stol(argv[2]) : 20'000;
    g_sim_binary = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "sim" /
                    "kestrel-sim-dxtrade")
                       .string();
    std::ifstream scenario(KESTREL_SOURCE_DIR "/bench/fixtures/push_scenario.json");
    testing::SimOptions options;
    options.scenario_json =
        std::string((std::istreambuf_iterator<char>(scenario)), std::istreambuf_iterator<char>());
    testing::SimProcess sim(options);
    auto session = connect(sim.base_url());
    if (!session) {
        fmt::print(stderr, "{}\n", session.error().text);
        return 1;
    }
    const std::string sim_pid = std::to_string(sim.pid());
    if (!flood(*session, sim.base_url(), "QUOTE", quotes, sim_pid)) return 1;
    if (!flood(*session, sim.base_url(), "ORDERS", orders, sim_pid)) return 1;
    session->push->close();
    return 0;
}
