// The client's per-packet receive path: the jitter buffer, the loss monitor with the per-second
// loss buckets, and the NACK emitter, each on a stream of 1200-byte packets with a clock moved
// by hand (so the figures are the code's, not the sleeps').
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "alloc_counter.h"
#include "fixtures/media/rtp_packet.h"
#include "lossbucket/tracker.h"
#include "rtpbuffer/jitter_buffer.h"
#include "rtpmon/monitor.h"
#include "rtpnack/emitter.h"

namespace tavix::bench {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSSRC = 0x7a7a0001;

void setSeq(std::vector<uint8_t>& p, uint16_t seq) {
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
}

// One packet in and one out per iteration, 250 packets held (5 ms at one packet per 20 us).
void BM_JitterBuffer(benchmark::State& state) {
  base::Clock::time_point now{};
  rtpbuffer::JitterBuffer jb(5ms, [&] { return now; });
  const auto p = testing::media::MakeRTPFilled(0, kSSRC, 96, 1200);
  std::vector<uint8_t> out;
  for (int i = 0; i < 1000; ++i) {
    jb.Enqueue(p);
    now += 20us;
    while (jb.TryRelease(out)) {
    }
  }
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) {
    jb.Enqueue(p);
    now += 20us;
    benchmark::DoNotOptimize(jb.TryRelease(out));
  }
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_JitterBuffer)->ComputeStatistics("min", MinOf);

// Arg: one packet lost in every N (0: none). Every 4th loss comes back late, within the window.
void BM_LossMonitor(benchmark::State& state) {
  const int64_t lossEvery = state.range(0);
  base::Clock::time_point now{};
  rtpmon::Monitor mon("bench", {.Now = [&] { return now; }});
  auto p = testing::media::MakeRTPFilled(0, kSSRC, 96, 1200);
  uint16_t seq = 0;
  int64_t n = 0, lost = 0;
  auto step = [&] {
    ++n;
    now += 20us;
    if (lossEvery > 0 && n % lossEvery == 0) {
      ++seq;  // this number is skipped
      if (++lost % 4 == 0) {
        setSeq(p, seq);
        benchmark::DoNotOptimize(mon.Track(p));  // ...and an earlier one comes in late
      }
    }
    setSeq(p, seq++);
    benchmark::DoNotOptimize(mon.Track(p));
  };
  for (int i = 0; i < 100000; ++i) step();
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) step();
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_LossMonitor)
    ->ArgName("lossEvery")
    ->Arg(0)
    ->Arg(50)
    ->Arg(5)
    ->ComputeStatistics("min", MinOf);

// The per-second sampler's bookkeeping: one new second per call and the 5-second rate.
void BM_LossBuckets(benchmark::State& state) {
  lossbucket::Tracker tracker(60);
  int64_t sec = 0;
  for (int i = 0; i < 120; ++i) tracker.Record(sec++, 5000, 3);
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) {
    tracker.Record(sec++, 5000, 3);
    benchmark::DoNotOptimize(tracker.WindowRate(5));
  }
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_LossBuckets)->ComputeStatistics("min", MinOf);

// Arg: one packet lost in every N. Per packet: its arrival; per loss: the report; every 3750
// packets (75 ms at 50k packets/s): one aggregation tick that asks for what has waited.
void BM_NackEmitter(benchmark::State& state) {
  const int64_t lossEvery = state.range(0);
  base::Clock::time_point now{};
  uint64_t sent = 0;
  rtpnack::Emitter em(0x1234, kSSRC, [&](std::vector<uint8_t> pkt) { sent += pkt.size(); },
                      {.RateCapPerSec = -1, .Now = [&] { return now; }});
  uint16_t seq = 0;
  int64_t n = 0;
  auto step = [&] {
    ++n;
    now += 20us;
    if (n % lossEvery == 0) {
      const uint16_t missing = seq++;
      em.OnLoss(kSSRC, std::span(&missing, 1));
    }
    em.OnArrival(seq++);
    if (n % 3750 == 0) em.Tick(now);
  };
  for (int i = 0; i < 100000; ++i) step();
  const uint64_t allocs = AllocationCount();
  for (auto _ : state) step();
  benchmark::DoNotOptimize(sent);
  ReportAllocationsPerPacket(state, allocs);
}
BENCHMARK(BM_NackEmitter)->ArgName("lossEvery")->Arg(50)->Arg(5)->ComputeStatistics("min", MinOf);

}  // namespace
}  // namespace tavix::bench
