// Push-path throughput on the simulator's recorded traffic (bench/fixtures/push_traffic.txt,
// written by bench_record_push): one text frame through splitting, decoding, conversion to events
// and the state update, as the terminal sees it. The *Document variants take the path through
// the parsed JSON document that every message took before the text scanner, for comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../core/src/dxtrade/frames.hpp"
#include "../core/src/dxtrade/messages.hpp"
#include "../core/src/dxtrade/messages_wire.hpp"

namespace {

using namespace kestrel;

std::vector<std::string> recorded_frames() {
    std::ifstream in(KESTREL_SOURCE_DIR "/bench/fixtures/push_traffic.txt");
    std::vector<std::string> frames;
    for (std::string line; std::getline(in, line);) frames.push_back(line);
    return frames;
}

std::string with_size_prefix(const std::string& json) {
    return std::to_string(json.size()) + "|" + json;
}

// Each recorded QUOTE message carries every subscribed symbol; taken apart into one message per
// quote, in the same shape, they show the cost per message of the common single-quote case.
std::vector<std::string> single_quote_frames(const std::vector<std::string>& frames) {
    const std::string head = "{\"type\":\"QUOTE\",\"body\":[";
    std::vector<std::string> out;
    for (const auto& frame : frames) {
        const std::size_t start = frame.find(head);
        if (start == std::string::npos) continue;
        std::size_t at = start + head.size();
        while (at < frame.size() && frame[at] == '{') {
            const std::size_t end = frame.find('}', at) + 1;
            out.push_back(with_size_prefix(head + frame.substr(at, end - at) + "]}"));
            at = end + 1;
        }
    }
    return out;
}

std::vector<std::string> frames_of_type(std::string_view type) {
    const std::string marker = "{\"type\":\"" + std::string(type) + "\"";
    std::vector<std::string> out;
    for (auto& frame : recorded_frames())
        if (frame.find(marker) != std::string::npos) out.push_back(frame);
    return out;
}

// The recorded ORDERS frame with the most orders in it (the account's whole list of 50).
std::string largest_orders_frame() {
    auto frames = frames_of_type("ORDERS");
    if (frames.empty()) return {};
    return *std::max_element(frames.begin(), frames.end(),
                             [](const auto& a, const auto& b) { return a.size() < b.size(); });
}

AppState connected_state() {
    AppState state;
    Account account{"PA1001", {}, {}, {}, {}, true};
    state.apply(AccountsEvent{{account}, account});
    return state;
}

// Frame by frame as the push reader goes: its frame and event lists kept between frames.
void run_frame(AppState& state, const std::string& frame) {
    static dxtrade::AtmosphereFrame parsed;
    static std::vector<BrokerEvent> events;
    dxtrade::parse_atmosphere_frame(frame, parsed);
    for (auto& message : parsed.messages) {
        events.clear();
        dxtrade::into_broker_events(std::move(message), events);
        for (auto& event : events) state.apply(std::move(event));
    }
}

// The same frame read through the parsed document (after the size prefix), as the splitter did
// before the scanner.
void run_frame_document(AppState& state, const std::string& frame) {
    const std::string_view part = std::string_view(frame).substr(frame.find('|') + 1);
    dxtrade::JsonValue root;
    if (dxtrade::push_parser().parse(part.data(), part.size()).get(root) != simdjson::SUCCESS)
        return;
    auto envelope = dxtrade::envelope_view(root);
    if (!envelope) return;
    auto message = dxtrade::message_from_json(
        envelope->type, dxtrade::value_to_string(envelope->account_id), envelope->body);
    for (auto& event : dxtrade::into_broker_events(std::move(message)))
        state.apply(std::move(event));
}

template <auto Run>
void quote_frames(benchmark::State& bench) {
    const auto frames = single_quote_frames(frames_of_type("QUOTE"));
    if (frames.empty()) {
        bench.SkipWithError("no QUOTE frames recorded");
        return;
    }
    AppState state = connected_state();
    std::size_t i = 0;
    for (auto _ : bench) Run(state, frames[i++ % frames.size()]);
    benchmark::DoNotOptimize(state.quotes.size());
    bench.SetItemsProcessed(bench.iterations());
    bench.SetLabel("frames");
}

template <auto Run>
void orders_frame(benchmark::State& bench) {
    const std::string frame = largest_orders_frame();
    AppState state = connected_state();
    Run(state, frame);
    if (state.orders.size() != 50) {
        bench.SkipWithError("the recorded ORDERS frame does not hold 50 orders");
        return;
    }
    for (auto _ : bench) Run(state, frame);
    benchmark::DoNotOptimize(state.orders.size());
    bench.SetItemsProcessed(bench.iterations());
    bench.SetBytesProcessed(bench.iterations() * static_cast<int64_t>(frame.size()));
    bench.SetLabel("frames of 50 orders");
}

void BM_QuoteFrame(benchmark::State& bench) { quote_frames<run_frame>(bench); }
BENCHMARK(BM_QuoteFrame);
void BM_QuoteFrameDocument(benchmark::State& bench) { quote_frames<run_frame_document>(bench); }
BENCHMARK(BM_QuoteFrameDocument);

void BM_OrdersFrame50(benchmark::State& bench) { orders_frame<run_frame>(bench); }
BENCHMARK(BM_OrdersFrame50);
void BM_OrdersFrame50Document(benchmark::State& bench) { orders_frame<run_frame_document>(bench); }
BENCHMARK(BM_OrdersFrame50Document);

// Splitting alone, for a frame that carries only framing and the tracking id.
void BM_HandshakeFrame(benchmark::State& bench) {
    const std::string frame = "36|a1b2c3d4-e5f6-7890-abcd-ef1234567890|25000|";
    for (auto _ : bench) {
        benchmark::DoNotOptimize(dxtrade::parse_atmosphere_frame(frame));
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_HandshakeFrame);

}  // namespace

BENCHMARK_MAIN();
