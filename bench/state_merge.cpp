// Instrument lists folded into the state on the main loop: a large instruments message on top of
// a large known list, and positions whose symbols come from those instruments.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrel/state.hpp"

namespace {

using namespace kestrel;

// Builds count instruments whose id and symbol are both the prefix followed by the index, so
// prefix K and index 7 give K7; the different prefixes keep the known and fresh lists from sharing
// any id.
std::vector<Instrument> instruments(const char* prefix, int count) {
    std::vector<Instrument> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        list[i].id = prefix + std::to_string(i);
        list[i].symbol = prefix + std::to_string(i);
    }
    return list;
}

void BM_InstrumentsOnTopOfKnownOnes(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto known = instruments("K", count);
    const auto fresh = instruments("N", count);
    for (auto _ : state) {
        // Creating the state and loading the known list are left out of the timing, so only
        // applying the fresh list on top of count known instruments is measured.
        state.PauseTiming();
        AppState s;
        s.apply(InstrumentsEvent{known});
        InstrumentsEvent event{fresh};
        state.ResumeTiming();
        s.apply(std::move(event));
        benchmark::DoNotOptimize(s.instruments.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InstrumentsOnTopOfKnownOnes)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_PositionSymbolsFromInstruments(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    AppState s;
    s.apply(InstrumentsEvent{instruments("K", count)});
    std::vector<Position> positions(static_cast<std::size_t>(count));
    // Each position key starts with the id of one loaded instrument, K0 through K{count-1}.
    for (int i = 0; i < count; ++i)
        positions[i].positionKey = PositionKey{"K" + std::to_string(i), ""};
    for (auto _ : state) {
        state.PauseTiming();
        // The event copies the positions while timing is paused, because apply takes it by move;
        // only the apply itself is timed.
        PositionsEvent event{"", positions};
        state.ResumeTiming();
        s.apply(std::move(event));
        benchmark::DoNotOptimize(s.positions.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PositionSymbolsFromInstruments)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
