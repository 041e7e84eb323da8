/*
 * Replaces the global allocation operators so that every call to operator new adds one to an
 * atomic reached through a pointer, before memory is requested. Deletes only free, so the total
 * never falls with them. A benchmark reads the total before its loop and passes it to the
 * reporting function, which divides the growth by packets.
 */
#include "alloc_counter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> ownCounter{0};
std::atomic<std::atomic<uint64_t>*> counter{&ownCounter};

void count() { counter.load(std::memory_order_relaxed)->fetch_add(1, std::memory_order_relaxed); }
}  // namespace

void* operator new(std::size_t n) {
  count();
  // malloc(0) may return null, which would look like exhaustion here, so zero asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t n, std::align_val_t a) {
  count();
  const auto align = static_cast<std::size_t>(a);
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128, and 0 becomes 64.
  if (void* p =
          std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace tavix::bench {

uint64_t AllocationCount() {
  return counter.load(std::memory_order_relaxed)->load(std::memory_order_relaxed);
}

void CountAllocationsInto(std::atomic<uint64_t>* c) {
  // Seeded before the switch, so the total carries on and earlier readings remain valid for
  // subtraction.
  c->store(AllocationCount(), std::memory_order_relaxed);
  counter.store(c, std::memory_order_relaxed);
}

void ReportAllocationsPerPacket(benchmark::State& state, uint64_t before,
                                double packetsPerIteration) {
  const double packets = static_cast<double>(state.iterations()) * packetsPerIteration;
  // 500 new allocations over 1000 iterations of 2 packets give 0.25.
  state.counters["allocs/pkt"] =
      packets > 0 ? static_cast<double>(AllocationCount() - before) / packets : 0;
  state.SetItemsProcessed(static_cast<int64_t>(packets));
}

}  // namespace tavix::bench
