// Counts heap allocations to show that storing packets of normal size allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "rtpbuffer/jitter_buffer.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavix::rtpbuffer {
namespace {

TEST(JitterBufferAllocTest, EnqueueOfNormalSizesDoesNotAllocate) {
  auto t = base::Clock::time_point{};
  JitterBuffer jb(std::chrono::milliseconds(5), [&] { return t; });
  const std::vector<uint8_t> full(MaxPacketSize, 1);
  const std::vector<uint8_t> small(60, 2);
  std::vector<uint8_t> out;
  out.reserve(MaxPacketSize);

  const long before = allocations.load();
  for (int i = 0; i < 2000; ++i) {  // wraps the ring several times, dropping the oldest
    jb.Enqueue(i % 2 ? full : small);
    if (i % 700 == 699) {
      t += std::chrono::milliseconds(5);
      while (jb.TryRelease(out)) {
      }
    }
  }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_GT(jb.Dropped(), 0u);
}

}  // namespace
}  // namespace tavix::rtpbuffer
