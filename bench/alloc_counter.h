// Counts heap allocations made through operator new in the benchmark binary that links
// alloc_counter.cpp, so that a benchmark can show how many allocations one packet costs; and the
// "min" statistic over repetitions, the figure least disturbed by other work on a loaded machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavix::bench {

// Allocations made by the whole process so far.
uint64_t AllocationCount();

// Adds the "allocs/pkt" counter: allocations since `before`, averaged over `packetsPerIteration`
// packets in every iteration of `state`.
void ReportAllocationsPerPacket(benchmark::State& state, uint64_t before,
                                double packetsPerIteration = 1);

// For Benchmark::ComputeStatistics("min", MinOf): shown with --benchmark_repetitions.
inline double MinOf(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

}  // namespace tavix::bench
