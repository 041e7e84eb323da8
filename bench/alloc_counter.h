// Counts heap allocations made through operator new in the benchmark binary that links
// alloc_counter.cpp, so that a benchmark can show how many allocations one packet costs; and the
// "min" statistic over repetitions, the figure least disturbed by other work on a loaded machine.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace benchmark {
class State;
}  // namespace benchmark

namespace tavix::bench {

// Allocations made by the whole process so far.
uint64_t AllocationCount();

// From now on, counts this process's allocations in `*counter` instead (for a forked child whose
// counter lives in memory shared with its parent, which reads it from there). The counter must
// outlive the process's last allocation.
void CountAllocationsInto(std::atomic<uint64_t>* counter);

// Adds the "allocs/pkt" counter: allocations since `before`, averaged over `packetsPerIteration`
// packets in every iteration of `state`.
void ReportAllocationsPerPacket(benchmark::State& state, uint64_t before,
                                double packetsPerIteration = 1);

// For Benchmark::ComputeStatistics("min", MinOf): shown with --benchmark_repetitions.
inline double MinOf(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

}  // namespace tavix::bench
