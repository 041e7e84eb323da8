#include "clientrun/direct_path.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavix::clientrun
