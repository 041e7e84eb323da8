// The proxy's retransmission cache at its real size (1024 packets of 1200 bytes per stream):
// storing a sent packet, the echo check every received packet goes through (a fresh packet, the
// usual case, and an echo), and a NACK look-up at a given depth behind the newest packet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alloc_counter.h"
#include "fixtures/media/rtp_packet.h"
#include "rtpcache/buffer.h"

namespace tavix::bench {
namespace {

constexpr size_t kCacheSlots = 1024;
constexpr uint32_t kSSRC = 0x7a7a0001;

std::vector<uint8_t> packet(uint16_t seq) {
  return testing::media::MakeRTPFilled(seq, kSSRC, 96, 1200);
}

void setSeq(std::vector<uint8_t>& p, uint16_t seq) {
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
}

// A full cache holding numbers 0 .. kCacheSlots-1.
void fill(rtpcache::Buffer& cache) {
  auto p = packet(0);
  for (uint16_t s = 0; s < kCacheSlots; ++s) {
    setSeq(p, s);
    cache.PutRTP(p);
  }
}

void BM_CachePut(benchmark::State& state) {
  rtpcache::Buffer cache(kCacheSlots);
  fill(cache);
  auto p = packet(0);
  uint16_t seq = kCacheSlots;
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) {
    setSeq(p, seq++);
    benchmark::DoNotOptimize(cache.PutRTP(p));
  }
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_CachePut)->ComputeStatistics("min", MinOf);

// Arg 0: a fresh number (not in the cache); arg 1: an echo of a packet sent half a ring ago.
void BM_CacheEchoCheck(benchmark::State& state) {
  rtpcache::Buffer cache(kCacheSlots);
  fill(cache);
  const bool echo = state.range(0) == 1;
  auto p = packet(echo ? kCacheSlots / 2 : kCacheSlots + 100);
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(cache.HasRTP(p));
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_CacheEchoCheck)->ArgName("echo")->Arg(0)->Arg(1)->ComputeStatistics("min", MinOf);

// Arg: how many packets behind the newest the asked-for one is (1023 is the oldest held). The
// copy goes into one reused buffer, as a retransmission does.
void BM_CacheLookup(benchmark::State& state) {
  rtpcache::Buffer cache(kCacheSlots);
  fill(cache);
  const auto seq = static_cast<uint16_t>(kCacheSlots - 1 - state.range(0));
  std::vector<uint8_t> out;
  out.reserve(1500);
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(cache.GetInto(kSSRC, seq, out));
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_CacheLookup)
    ->ArgName("depth")
    ->Arg(0)
    ->Arg(100)
    ->Arg(512)
    ->Arg(1023)
    ->ComputeStatistics("min", MinOf);

}  // namespace
}  // namespace tavix::bench
