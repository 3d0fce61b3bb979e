// Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc.
//
// g++ calls __sanitizer_cov_trace_pc at the start of every basic block. Each block's address is
// hashed to a slot and, as AFL does, the pair (previous block, this block) picks one 8-bit counter
// of a map registered with libFuzzer as if the compiler had emitted inline counters. libFuzzer
// then sees new edges and hit-count buckets exactly as with clang's instrumentation.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kMapSize = std::size_t{1} << 16;

alignas(64) std::uint8_t edge_counters[kMapSize];
thread_local std::uintptr_t previous_block;

// Before main, so libFuzzer finds the map when it starts.
[[gnu::constructor]] void register_edge_counters() {
    __sanitizer_cov_8bit_counters_init(edge_counters, edge_counters + kMapSize);
}

}  // namespace

extern "C" {

[[gnu::no_sanitize_coverage, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] void
__sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t block = ((pc ^ (pc >> 17)) * 0x9E3779B97F4A7C15u) >> 48;
    edge_counters[(block ^ previous_block) & (kMapSize - 1)]++;
    previous_block = block >> 1;
}

// g++ also traces floating-point comparisons, which libFuzzer has no hooks for; their blocks are
// still counted above.
[[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpf(float, float) {}
[[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
