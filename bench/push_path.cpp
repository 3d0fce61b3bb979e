// Push-path throughput: one text frame through splitting, decoding, conversion to events and the
// state update, as the terminal sees it.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "../core/src/dxtrade/frames.hpp"
#include "../core/src/dxtrade/messages.hpp"

namespace {

using namespace kestrel;

std::string with_size_prefix(const std::string& json) {
    return fmt::format("{}|{}", json.size(), json);
}

// A rotating set of single-quote frames over a few dozen symbols, as a quote stream looks.
std::vector<std::string> quote_frames() {
    std::vector<std::string> frames;
    for (int i = 0; i < 256; ++i) {
        const double bid = 100.0 + i * 0.01;
        frames.push_back(with_size_prefix(fmt::format(
            R"({{"type":"QUOTE","accountId":null,"body":[{{"symbol":"SYM{}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":{}}}]}})",
            i % 40, bid, bid + 0.02, bid + 0.01, 1733990000000 + i)));
    }
    return frames;
}

std::string orders_frame(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        if (i) body += ',';
        body += fmt::format(
            R"({{"account":"ACC-1","orderId":{},"orderCode":"C{}","version":{},"clientOrderId":"cl-{}","actionCode":"NEW",)"
            R"("legCount":1,"type":"LIMIT","status":"WORKING","finalStatus":false,"orderChainId":{},"quantity":{},)"
            R"("limitPrice":{:.2f},"filledQuantity":0,"remainingQuantity":{},"timeInForce":"DAY",)"
            R"("instruments":{{"SYM{}":{{"id":{}}}}},"legs":[{{"instrument":"SYM{}","positionEffect":"OPENING",)"
            R"("price":{:.2f},"legRatio":1,"quantity":{},"filledQuantity":0,"remainingQuantity":{}}}],)"
            R"("createdTime":{},"modifiedTime":{}}})",
            900000 + i, i, i % 5, i, 800000 + i, (i % 2 ? -1 : 1) * (100 + i), 50.0 + i, 100 + i, i,
            1000 + i, i, 50.0 + i, 100 + i, 100 + i, 1733990000000 + i, 1733990100000 + i);
    }
    return with_size_prefix(
        fmt::format(R"({{"type":"ORDERS","accountId":"ACC-1","body":[{}]}})", body));
}

AppState connected_state() {
    AppState state;
    Account account{"ACC-1", {}, {}, {}, {}, true};
    state.apply(AccountsEvent{{account}, account});
    return state;
}

void run_frame(AppState& state, const std::string& frame) {
    auto parsed = dxtrade::parse_atmosphere_frame(frame);
    for (auto& message : parsed.messages) {
        for (auto& event : dxtrade::into_broker_events(std::move(message)))
            state.apply(std::move(event));
    }
}

void BM_QuoteFrame(benchmark::State& bench) {
    const auto frames = quote_frames();
    AppState state = connected_state();
    std::size_t i = 0;
    for (auto _ : bench) {
        run_frame(state, frames[i++ & 255]);
    }
    benchmark::DoNotOptimize(state.quotes.size());
    bench.SetItemsProcessed(bench.iterations());
    bench.SetLabel("frames");
}
BENCHMARK(BM_QuoteFrame);

void BM_OrdersFrame50(benchmark::State& bench) {
    const std::string frame = orders_frame(50);
    AppState state = connected_state();
    for (auto _ : bench) {
        run_frame(state, frame);
    }
    benchmark::DoNotOptimize(state.orders.size());
    bench.SetItemsProcessed(bench.iterations());
    bench.SetBytesProcessed(bench.iterations() * static_cast<int64_t>(frame.size()));
    bench.SetLabel("frames");
}
BENCHMARK(BM_OrdersFrame50);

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
