// The client's FEC decoder (a window of 64 packets): the cost of every protected media packet
// it remembers, and of rebuilding one lost packet of 1200 bytes from a group of 5 or 16.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "alloc_counter.h"
#include "fec/decoder.h"
#include "fixtures/media/rtp_packet.h"
#include "fixtures/media/ulp_fec_encoder.h"

namespace tavix::bench {
namespace {

constexpr uint32_t kSSRC = 0x7a7a0001;
constexpr size_t kWindow = 64;
constexpr size_t kPayload = 1200;

void setSeq(std::vector<uint8_t>& p, uint16_t seq) {
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
}

void BM_FECProtectedPacket(benchmark::State& state) {
  fec::Decoder dec(kSSRC, kWindow);
  auto p = testing::media::MakeRTPFilled(0, kSSRC, 96, kPayload);
  uint16_t seq = 0;
  for (size_t i = 0; i < 2 * kWindow; ++i) {
    setSeq(p, seq++);
    dec.OnSource(p);
  }
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) {
    setSeq(p, seq++);
    dec.OnSource(p);
  }
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_FECProtectedPacket)->ComputeStatistics("min", MinOf);

// Arg: packets per FEC group. Each iteration feeds one group without its middle packet (not
// timed) and times the FEC packet that rebuilds it.
void BM_FECRecovery(benchmark::State& state) {
  const auto groupSize = static_cast<uint16_t>(state.range(0));
  fec::Decoder dec(kSSRC, kWindow);
  uint16_t base = 0;
  std::vector<std::vector<uint8_t>> group;
  uint64_t recovered = 0;
  for (auto _ : state) {
    group.clear();
    for (uint16_t i = 0; i < groupSize; ++i) {
      group.push_back(
          testing::media::MakeRTPFilled(static_cast<uint16_t>(base + i), kSSRC, 96, kPayload));
    }
    const auto fecPkt = testing::media::EncodeULPFEC(group, base, 124);
    for (uint16_t i = 0; i < groupSize; ++i) {
      if (i != groupSize / 2) dec.OnSource(group[i]);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto rec = dec.OnFEC(fecPkt);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rec);
    recovered += rec.has_value() ? 1 : 0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    base = static_cast<uint16_t>(base + groupSize);
  }
  if (recovered != static_cast<uint64_t>(state.iterations())) state.SkipWithError("not rebuilt");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FECRecovery)
    ->ArgName("group")
    ->Arg(5)
    ->Arg(16)
    ->UseManualTime()
    ->ComputeStatistics("min", MinOf);

}  // namespace
}  // namespace tavix::bench
