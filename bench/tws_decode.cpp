// TWS message decoding on one core, from memory, at the highest announced server version:
// full open-order messages (contract, order and order-state fields) and order statuses.

#include <benchmark/benchmark.h>

#include <string>

#include "../tests/tws/tables.hpp"
#include "../tws/src/frames.hpp"
#include "tws/client.hpp"
#include "tws/decode.hpp"

namespace {

using namespace tws;
using namespace tws::testing;

void BM_DecodeOpenOrder(benchmark::State& state) {
    std::string message = payload(at_version(open_order_rows({}), kMaxServerVersion));
    for (auto _ : state) {
        auto decoded = decode({message.data(), message.size()}, kMaxServerVersion);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_DecodeOpenOrder);

void BM_DecodeOrderStatus(benchmark::State& state) {
    std::string message = payload(at_version(order_status_rows(), kMaxServerVersion));
    for (auto _ : state) {
        auto decoded = decode({message.data(), message.size()}, kMaxServerVersion);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeOrderStatus);

// Frame splitting included: a 1000-message burst of order statuses arriving in one buffer.
void BM_FrameAndDecodeOrderStatuses(benchmark::State& state) {
    std::string one = frame(payload(at_version(order_status_rows(), kMaxServerVersion)));
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += one;
    detail::FrameReader frames;
    for (auto _ : state) {
        frames.feed({burst.data(), burst.size()});
        while (auto next = frames.next_buffered()) {
            auto decoded = decode(next->payload, kMaxServerVersion);
            benchmark::DoNotOptimize(decoded);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FrameAndDecodeOrderStatuses);

}  // namespace

BENCHMARK_MAIN();
