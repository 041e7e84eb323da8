#include "clilog/every_nth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavix::clilog {
namespace {

// The occurrences out of 1..last that get a line.
std::vector<uint64_t> logged(uint64_t last, uint64_t n) {
  std::vector<uint64_t> out;
  for (uint64_t c = 1; c <= last; ++c) {
    if (FirstAndEveryNth(c, n)) out.push_back(c);
  }
  return out;
}

TEST(FirstAndEveryNth, TheFirstThenEveryNth) {
  EXPECT_EQ(logged(350, 100), (std::vector<uint64_t>{1, 100, 200, 300}));
  EXPECT_EQ(logged(2500, 1000), (std::vector<uint64_t>{1, 1000, 2000}));
  EXPECT_EQ(logged(3, 1), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(logged(5, 0), (std::vector<uint64_t>{1}));  // no period: the first only
}

TEST(FirstAndEveryNth, LargestCounts) {
  EXPECT_TRUE(FirstAndEveryNth(UINT64_MAX, UINT64_MAX));
  EXPECT_FALSE(FirstAndEveryNth(UINT64_MAX, 100));  // 18446744073709551615 ends in 15
  EXPECT_TRUE(FirstAndEveryNth(UINT64_MAX - 15, 100));
}

}  // namespace
}  // namespace tavix::clilog
