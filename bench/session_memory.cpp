// Resident memory of a session holding 10,000 orders. The orders are the simulator's own: the
// recorded ORDERS message of 50 orders (bench/fixtures/push_traffic.txt) repeated with fresh ids
// into one message of 10,000, which then takes the program's path: frame splitting, decoding,
// the state, and the screen's session orders. Reported from /proc/self/status after the message
// and its frame are gone: VmRSS, VmHWM (the peak, frame included), and the growth over the
// process before any of it; then VmRSS once the same 10,000 orders arrived a second time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "../core/src/dxtrade/frames.hpp"
#include "../core/src/dxtrade/messages.hpp"
#include "app.hpp"

namespace {

using namespace kestrel;

constexpr int kOrdersInSession = 10'000;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when not there.
double status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

std::string largest_orders_message() {
    std::ifstream in(KESTREL_SOURCE_DIR "/bench/fixtures/push_traffic.txt");
    std::string largest;
    for (std::string line; std::getline(in, line);) {
        if (line.find("{\"type\":\"ORDERS\"") != std::string::npos && line.size() > largest.size())
            largest = line;
    }
    const auto start = largest.find('|');
    return start == std::string::npos ? std::string() : largest.substr(start + 1);
}

// The orders of the recorded message as JSON texts, one per order.
std::vector<std::string> order_texts(const std::string& message) {
    std::vector<std::string> orders;
    const std::string body = "\"body\":[";
    std::size_t at = message.find(body);
    if (at == std::string::npos) return orders;
    at += body.size();
    while (at < message.size() && message[at] == '{') {
        int depth = 0;
        std::size_t end = at;
        do {
            if (message[end] == '{') ++depth;
            if (message[end] == '}') --depth;
            ++end;
        } while (depth > 0 && end < message.size());
        orders.push_back(message.substr(at, end - at));
        at = end + 1;
    }
    return orders;
}

// Copy `n` of the recorded orders: every id that names the order gets a new number.
std::string renumbered(std::string order, int n) {
    for (const std::string key : {"\"orderId\":", "\"orderChainId\":"}) {
        const auto at = order.find(key);
        if (at == std::string::npos) continue;
        const auto end = order.find(',', at);
        order.replace(at, end - at, fmt::format("{}{}", key, 8'000'000 + n));
    }
    for (const std::string key : {"\"orderCode\":\"", "\"clientOrderId\":\""}) {
        const auto at = order.find(key);
        if (at == std::string::npos) continue;
        const auto end = order.find('"', at + key.size());
        order.replace(at + key.size(), end - at - key.size(), fmt::format("KS{}", 8'000'000 + n));
    }
    return order;
}

std::string session_frame(const std::vector<std::string>& recorded) {
    std::string message = "{\"type\":\"ORDERS\",\"accountId\":\"PA1001\",\"body\":[";
    for (int i = 0; i < kOrdersInSession; ++i) {
        if (i) message += ',';
        message += renumbered(recorded[static_cast<std::size_t>(i) % recorded.size()], i);
    }
    message += "]}";
    // The message is ASCII: its UTF-16 length is its byte length.
    return fmt::format("{}|{}", message.size(), message);
}

void BM_SessionOf10000Orders(benchmark::State& bench) {
    const auto recorded = order_texts(largest_orders_message());
    if (recorded.empty()) {
        bench.SkipWithError("no recorded ORDERS message");
        return;
    }
    const double rss_before = status_kb("VmRSS");
    tui::App app{Config{}};
    Account account{"PA1001", {}, {}, {}, {}, true};
    app.state.apply(AccountsEvent{{account}, account});
    const auto deliver = [&] {
        {
            const std::string frame = session_frame(recorded);
            auto parsed = dxtrade::parse_atmosphere_frame(frame);
            for (auto& message : parsed.messages) {
                for (auto& event : dxtrade::into_broker_events(std::move(message)))
                    app.state.apply(std::move(event));
            }
        }
        app.sync_session_orders();
    };
    for (auto _ : bench) deliver();
    if (app.session_orders.size() != kOrdersInSession) {
        bench.SkipWithError("the session does not hold 10,000 orders");
        return;
    }
    const double rss = status_kb("VmRSS");
    bench.counters["VmRSS_MB"] = rss / 1024;
    bench.counters["VmHWM_MB"] = status_kb("VmHWM") / 1024;
    bench.counters["growth_MB"] = (rss - rss_before) / 1024;
    // The same orders once more, as a platform that sends whole lists does: every fresh copy is
    // a duplicate the session already holds.
    deliver();
    bench.counters["VmRSS_again_MB"] = status_kb("VmRSS") / 1024;
    bench.counters["bytes_per_order"] = (rss - rss_before) * 1024 / kOrdersInSession;
}
BENCHMARK(BM_SessionOf10000Orders)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
