#include "clientrun/direct_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <thread>
#include <vector>

namespace tavix::clientrun {
namespace {

std::vector<uint8_t> one(uint8_t v) { return {v}; }

// Before Start: copies kept up to the capacity (the rest dropped), handed over first and in
// order; after it: the caller's own bytes handed straight to the handler.
TEST(DirectPath, KeepsEarlyDatagramsThenHandsEachOverAsItComes) {
  DirectPath path(3);
  for (uint8_t v = 1; v <= 5; ++v) path.Take(one(v));
  std::vector<uint8_t> seen;
  const uint8_t* lastData = nullptr;
  path.Start([&](std::span<const uint8_t> d) {
    seen.push_back(d[0]);
    lastData = d.data();
  });
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
  const auto later = one(9);
  path.Take(later);
  EXPECT_EQ(seen.back(), 9);
  EXPECT_EQ(lastData, later.data());  // no copy on the direct path
}

// A reader taking datagrams while the starter hands the early ones over: each is handled once,
// one at a time, in the order taken.
TEST(DirectPath, StartWhileTakingKeepsTheOrder) {
  constexpr int kCount = 20000;
  DirectPath path(kCount);
  std::vector<int> seen;
  std::atomic<int> inHandler{0};
  bool overlapped = false;
  std::jthread reader([&] {
    for (int i = 0; i < kCount; ++i) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      path.Take(bytes);
    }
  });
  path.Start([&](std::span<const uint8_t> d) {
    if (inHandler.fetch_add(1) != 0) overlapped = true;
    seen.push_back(d[0] << 8 | d[1]);
    inHandler.fetch_sub(1);
  });
  reader.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i & 0xffff) << i;
}

// A handler that holds the spans it gets until its flush, as the forward path does.
struct Holder {
  DirectPath::Handler handler() {
    return [this](std::span<const uint8_t> d) {
      if (busy.fetch_add(1) != 0) overlapped = true;
      held.push_back(d);
      busy.fetch_sub(1);
    };
  }
  DirectPath::Flush flush() {
    return [this] {
      if (busy.fetch_add(1) != 0) overlapped = true;
      std::vector<int> values;
      for (auto d : held) values.push_back(d.size() == 2 ? d[0] << 8 | d[1] : d[0]);
      flushes.push_back(std::move(values));
      held.clear();
      busy.fetch_sub(1);
    };
  }
  std::vector<std::span<const uint8_t>> held;
  std::vector<std::vector<int>> flushes;  // the values each flush saw
  std::atomic<int> busy{0};               // calls of either running now
  bool overlapped = false;
};

// Batch ends before Start flush nothing (those datagrams were copied); Start flushes the kept
// ones while their copies still exist; afterwards each batch end flushes what the batch brought,
// still intact in the caller's buffer.
TEST(DirectPath, HeldSpansAreFlushedAtStartAndAtEachBatchEnd) {
  DirectPath path(8);
  Holder h;
  uint8_t buf[2] = {1, 0};
  path.Take(std::span(buf, 1));
  buf[0] = 2;
  path.Take(std::span(buf, 1));
  path.EndBatch();
  buf[0] = 3;
  path.Take(std::span(buf, 1));
  path.EndBatch();
  path.Start(h.handler(), h.flush());
  EXPECT_EQ(h.flushes, (std::vector<std::vector<int>>{{1, 2, 3}}));

  buf[0] = 4, buf[1] = 5;
  path.Take(std::span(buf, 1));
  path.Take(std::span(buf + 1, 1));
  EXPECT_EQ(h.flushes.size(), 1u);  // held until the batch ends
  path.EndBatch();
  EXPECT_EQ(h.flushes.back(), (std::vector<int>{4, 5}));
}

// The read task taking batches out of one reused buffer (overwritten after each batch end) while
// the starter hands the kept ones over: every datagram is flushed once, in order, with its own
// bytes, and the handler and flush never overlap.
TEST(DirectPath, StartWhileReadingBatchesFlushesEachDatagramOnceInOrder) {
  constexpr int kCount = 20000;
  constexpr int kBatch = 4;
  DirectPath path(kCount);
  Holder h;
  std::jthread reader([&] {
    uint8_t slots[kBatch][2];
    for (int i = 0; i < kCount; i += kBatch) {
      for (int k = 0; k < kBatch; ++k) {
        slots[k][0] = static_cast<uint8_t>((i + k) >> 8);
        slots[k][1] = static_cast<uint8_t>(i + k);
        path.Take(slots[k]);
      }
      path.EndBatch();
    }
  });
  path.Start(h.handler(), h.flush());
  reader.join();
  EXPECT_FALSE(h.overlapped);
  EXPECT_TRUE(h.held.empty());
  std::vector<int> seen;
  for (const auto& f : h.flushes) seen.insert(seen.end(), f.begin(), f.end());
  ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i & 0xffff) << i;
}

}  // namespace
}  // namespace tavix::clientrun
