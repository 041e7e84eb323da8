/*
 * Checks zero filling, moves, the empty array and the refusal of impossible sizes.
 */
#include "base/page_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace tavix::base {
namespace {

TEST(PageArray, ZeroFilledMovableAndRefusedWhenTooLarge) {
  PageArray<uint32_t> a(1 << 16);
  ASSERT_EQ(a.size(), size_t{1} << 16);
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[a.size() - 1], 0u);
  a[12345] = 7;

  PageArray<uint32_t> b = std::move(a);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b[12345], 7u);
  b = PageArray<uint32_t>(3);  // the old pages go back with the temporary
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2], 0u);

  EXPECT_EQ(PageArray<uint8_t>(0).data(), nullptr);
  // SIZE_MAX / 4 elements of 8 bytes would overflow, so the request becomes SIZE_MAX bytes, which
  // mmap refuses.
  EXPECT_THROW(PageArray<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
}  // namespace tavix::base
