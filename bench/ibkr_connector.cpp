// The IBKR connector against the local TWS simulator, whole-path figures over loopback:
//   connect   start of connect until the session (accounts, 1,000 open orders, positions,
//             summary) is ready: what the screen waits for before its first state
//   snapshot  one open-order snapshot of 1,000 orders (get_orders)
//   quote     subscribe until the first quote event, through the client and the connector
//   tick      the last tick of an update handed to a market-data line (the client's reader has
//             drained what it received) until its quote event (connector only)
//   burst     10,000 ticks at once: events sent and how fast the line drains them
//   pacing    50 quote-line selections and 100 orders sent at once: the most messages the
//             simulator received within any second (TWS refuses more than 50) and how long the
//             burst took to go out
//   behind    an order sent right after a cancel TWS never answers: from the call until the
//             simulator has decoded its placeOrder (the request log's time stamp)
//   refresh   an order key behind a refresh TWS never answers, through the TUI's request
//             worker: from the submit until the simulator has decoded its placeOrder
//   whole     a TWS swinging every price between two far-apart levels every 10 ms for 10 s:
//             the share of quote events whose bid, ask and last come from different updates
//   silent    TWS stops answering on an idle connection: until the connection is given up
//
//   bench_ibkr_connector [path/to/kestrel-sim-tws]
// Without an argument the simulator is looked for next to this program's build tree.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string g_sim_binary;
const char* sim_binary() { return g_sim_binary.c_str(); }
}  // namespace

#define KESTREL_SIM_TWS_BIN sim_binary()
#include "../core/src/ibkr/handle.hpp"
#include "../core/src/ibkr/quote_lines.hpp"
#include "../tests/support/tws_sim_process.hpp"
#include "../tui/src/request_worker.hpp"
#include "kestrel/ibkr.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, std::vector<double> samples, const char* unit) {
    std::sort(samples.begin(), samples.end());
    fmt::print("{:<9} n={:<4} median {:8.3f} {}  worst {:8.3f} {}\n", name, samples.size(),
               samples[samples.size() / 2], unit, samples.back(), unit);
}

kestrel::Config config_for(const kestrel::testing::TwsSimProcess& sim) {
    kestrel::Config config;
    config.broker.broker_type = kestrel::BrokerType::Ibkr;
    config.broker.gateway_address = sim.address();
    return config;
}

// Waits for the next quote event; false after `limit`.
bool next_quote(kestrel::Receiver<kestrel::BrokerEvent>& events, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        auto got = events.recv_for(limit);
        auto* event = std::get_if<kestrel::BrokerEvent>(&got);
        if (event && std::holds_alternative<kestrel::PriceUpdateEvent>(*event)) return true;
    }
    return false;
}

void connect_and_snapshot() {
    kestrel::testing::TwsSimOptions options;
    options.extra_args = {"--orders", "997"};  // plus the scenario's 3
    kestrel::testing::TwsSimProcess sim(options);
    std::vector<double> connects, snapshots;
    size_t orders = 0;
    for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        auto session = kestrel::ibkr::connect(config_for(sim));
        connects.push_back(ms_since(start));
        if (!session) {
            fmt::print(stderr, "connect failed: {}\n", session.error().display());
            return;
        }
        orders = session->state.orders.size();
        start = Clock::now();
        auto listed = session->handle->get_orders();
        snapshots.push_back(ms_since(start));
        session->handle->disconnect();
    }
    fmt::print("open orders in the snapshot: {}\n", orders);
    report("connect", connects, "ms");
    report("snapshot", snapshots, "ms");
}

void first_quotes() {
    kestrel::testing::TwsSimProcess sim;
    auto session = kestrel::ibkr::connect(config_for(sim));
    if (!session) return;
    auto started = std::move(*session->streamer).start();
    if (!started) return;
    std::vector<double> samples;
    const std::vector<std::string> symbols{"AAPL", "AMD", "AMZN", "MSFT", "SPY", "TSLA"};
    for (int i = 0; i < 60; ++i) {
        (void)session->handle->subscribe_quotes({});
        while (std::holds_alternative<kestrel::BrokerEvent>(started->events.try_recv())) {
        }
        const auto start = Clock::now();
        (void)session->handle->subscribe_quotes({symbols[i % symbols.size()]});
        if (next_quote(started->events, 5s)) samples.push_back(ms_since(start));
    }
    session->handle->disconnect();
    report("quote", samples, "ms");
}

void ticks_and_burst() {
    using kestrel::ibkr::QuoteLine;
    auto doorbell = std::make_shared<tws::Doorbell>();
    auto queue = std::make_shared<tws::detail::Queue<tws::MarketData>>(doorbell);
    QuoteLine line("AAPL");
    line.replace(tws::Subscription<tws::MarketData>(queue, 1, nullptr));
    auto [sender, receiver] = kestrel::make_channel<kestrel::BrokerEvent>();
    // Reads the line as the session thread does: when the queue rings or the ticks fall due.
    std::jthread reader([&, sender = std::move(sender)](std::stop_token stop) {
        uint64_t rung = 0;
        while (!stop.stop_requested() &&
               line.reader.drain(line, sender, [](QuoteLine&) { return false; })) {
            rung = doorbell->wait(rung, line.reader.due().value_or(Clock::now() + 1s), stop);
        }
    });
    kestrel::AppState state;
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(60ms);  // past the coalescing interval: sent at once
        const auto start = Clock::now();
        queue->push(tws::MarketData(tws::TickPrice{1, 100.0 + i * 0.01, 1, false, false, false}));
        queue->push(tws::MarketData(tws::TicksDrained{}));
        auto got = receiver.recv_for(1s);
        if (auto* event = std::get_if<kestrel::BrokerEvent>(&got)) {
            state.apply(std::move(*event));
            samples.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report("tick", samples, "us");

    constexpr int kBurst = 10'000;
    std::this_thread::sleep_for(60ms);
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
        queue->push(
            tws::MarketData(tws::TickPrice{1 + i % 2, 200.0 + i * 0.01, 1, false, false, false}));
        if (i % 2 == 1) queue->push(tws::MarketData(tws::TicksDrained{}));
    }
    int events = 0;
    const double last_ask = 200.0 + (kBurst - 1) * 0.01;
    while (ms_since(start) < 10'000) {
        auto got = receiver.recv_for(100ms);
        auto* event = std::get_if<kestrel::BrokerEvent>(&got);
        if (!event) continue;
        ++events;
        state.apply(std::move(*event));
        if (state.quotes["AAPL"].ask == last_ask) break;
    }
    const double drained = ms_since(start);
    fmt::print(
        "burst     {} ticks -> {} quote events in {:.1f} ms ({:.0f} ticks/s, {:.1f} events/s)\n",
        kBurst, events, drained, kBurst / drained * 1000, events / drained * 1000);
    line.cancel();
    reader.request_stop();
    reader.join();
}

kestrel::testing::TwsSimOptions still(std::vector<std::string> faults = {}) {
    auto options = kestrel::testing::TwsSimOptions::with_faults(std::move(faults));
    options.scenario_json = R"({"prices_move": false})";
    return options;
}

int64_t epoch_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void pacing() {
    kestrel::testing::TwsSimProcess sim(still());
    auto session = kestrel::ibkr::connect(config_for(sim));
    if (!session) {
        fmt::print(stderr, "connect failed: {}\n", session.error().display());
        return;
    }
    auto started = std::move(*session->streamer).start();
    auto& handle = *session->handle;
    const std::vector<std::string> symbols{"AAPL", "AMD", "AMZN", "MSFT", "SPY", "TSLA"};
    const auto start = Clock::now();
    std::thread scroll([&] {
        for (int i = 0; i < 50; ++i) (void)handle.subscribe_quotes({symbols[i % 6]});
    });
    for (int i = 0; i < 100; ++i)
        (void)handle.place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});
    scroll.join();
    sim.wait_for("placeOrder", 100, 60s);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    fmt::print(
        "pacing    peak {} messages in one second at the simulator, {} error 100, "
        "burst out in {:.2f} s\n",
        sim.busiest_second(), sim.sessions().at(0).at("pacing_errors").dump(), took);
    handle.disconnect();
}

void behind_a_silent_cancel() {
    kestrel::testing::TwsSimProcess sim(still({"silent-cancels"}));
    auto session = kestrel::ibkr::connect(config_for(sim));
    if (!session) {
        fmt::print(stderr, "connect failed: {}\n", session.error().display());
        return;
    }
    auto& handle = *session->handle;
    (void)handle.place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});  // tick asked
    std::vector<double> samples;
    for (int i = 0; i < 20; ++i) {
        auto resting = handle.place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});
        if (!resting) break;
        (void)handle.cancel_order("", resting->substr(6, resting->find(' ', 6) - 6));
        const int64_t pressed = epoch_ms();
        (void)handle.place_order("AAPL", "SELL", 1, "LIMIT", 250.0, "DAY", {}, {});
        auto placed = sim.wait_for("placeOrder", static_cast<size_t>(2 * i + 3));
        samples.push_back(static_cast<double>(placed.back().at("t_ms").get<int64_t>() - pressed));
        std::this_thread::sleep_for(50ms);
    }
    std::sort(samples.begin(), samples.end());
    fmt::print("behind    n={} median {:.0f} ms  worst {:.0f} ms (call to placeOrder decoded)\n",
               samples.size(), samples[samples.size() / 2], samples.back());
    handle.disconnect();
}

void beside_a_silent_refresh() {
    using kestrel::BrokerHandle;
    using kestrel::tui::Completion;
    kestrel::testing::TwsSimProcess sim(still());
    auto session = kestrel::ibkr::connect(config_for(sim));
    if (!session) {
        fmt::print(stderr, "connect failed: {}\n", session.error().display());
        return;
    }
    std::shared_ptr<BrokerHandle> handle = session->handle;
    (void)handle->place_order("AAPL", "BUY", 1, "LIMIT", 150.0, "DAY", {}, {});  // tick asked
    sim.faults({"silent-snapshots"});
    auto worker = kestrel::tui::RequestWorker::start(handle, nullptr);
    if (!worker) return;
    std::vector<double> samples;
    for (int i = 0; i < 20; ++i) {
        worker->submit([](BrokerHandle& h) -> Completion {
            (void)h.get_positions();
            return {};
        });
        std::this_thread::sleep_for(30ms);  // the refresh is out and waits
        const int64_t pressed = epoch_ms();
        worker->submit(
            [](BrokerHandle& h) -> Completion {
                (void)h.place_order("AAPL", "SELL", 1, "LIMIT", 250.0, "DAY", {}, {});
                return {};
            },
            {}, true);
        auto placed = sim.wait_for("placeOrder", static_cast<size_t>(i + 2));
        samples.push_back(static_cast<double>(placed.back().at("t_ms").get<int64_t>() - pressed));
    }
    std::sort(samples.begin(), samples.end());
    fmt::print("refresh   n={} median {:.0f} ms  worst {:.0f} ms (submit to placeOrder decoded)\n",
               samples.size(), samples[samples.size() / 2], samples.back());
    // Ends the refreshes still waiting, so the worker stops at once.
    handle->disconnect();
}

void whole_quotes() {
    kestrel::testing::TwsSimOptions options;
    options.scenario_json = R"({"price_swing": 10.0, "tick_ms": 10})";
    kestrel::testing::TwsSimProcess sim(options);
    auto session = kestrel::ibkr::connect(config_for(sim));
    if (!session) return;
    auto started = std::move(*session->streamer).start();
    if (!started) return;
    (void)session->handle->subscribe_quotes({"AAPL"});
    // AAPL swings between 189.50 and 199.50: every price of one update is near one of them.
    auto level_of = [](std::optional<double> v) { return !v ? 0 : *v < 194.5 ? 1 : 2; };
    int quotes = 0, mixed = 0;
    const auto start = Clock::now();
    while (ms_since(start) < 10'000) {
        auto got = started->events.recv_for(100ms);
        auto* event = std::get_if<kestrel::BrokerEvent>(&got);
        auto* price = event ? std::get_if<kestrel::PriceUpdateEvent>(event) : nullptr;
        if (!price) continue;
        ++quotes;
        int levels =
            level_of(price->quote.bid) | level_of(price->quote.ask) | level_of(price->quote.last);
        if (levels == 3) ++mixed;
    }
    fmt::print("whole     {} quote events, {} mixing two updates ({:.2f} %)\n", quotes, mixed,
               quotes ? 100.0 * mixed / quotes : 0.0);
    session->handle->disconnect();
}

void silent_tws() {
    kestrel::testing::TwsSimOptions options;
    options.scenario_json = R"({"prices_move": false})";
    kestrel::testing::TwsSimProcess sim(options);
    auto session = kestrel::ibkr::connect(config_for(sim));
    if (!session) return;
    auto started = std::move(*session->streamer).start();
    if (!started) return;
    sim.faults({"silence"});
    const auto start = Clock::now();
    while (ms_since(start) < 30'000) {
        auto got = started->events.recv_for(100ms);
        auto* event = std::get_if<kestrel::BrokerEvent>(&got);
        if (event && std::holds_alternative<kestrel::ConnectionLostEvent>(*event)) {
            fmt::print("silent    connection given up {:.1f} s after TWS went silent\n",
                       ms_since(start) / 1000);
            break;
        }
    }
    session->handle->disconnect();
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    g_sim_binary = argc > 1 ? argv[1]
                            : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "sim" /
                               "kestrel-sim-tws")
                                  .string();
    if (!fs::exists(g_sim_binary)) {
        fmt::print(stderr, "simulator not found at {}\n", g_sim_binary);
        return 1;
    }
    // The connector's always-on lines would interleave with the figures; they still get written.
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    connect_and_snapshot();
    first_quotes();
    ticks_and_burst();
    pacing();
    behind_a_silent_cancel();
    beside_a_silent_refresh();
    whole_quotes();
    silent_tws();
    return 0;
}
