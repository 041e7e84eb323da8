/*
 * Checks the identifiers in three ways: fixed time and entropy against known texts, fresh ones for
 * alphabet and uniqueness, and the order of texts against the order of times. MakeULID gives
 * repeatable results from chosen inputs, while NewULID depends on the clock and random bytes, so
 * only its properties are tested.
 */
#include "base/ulid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tavix::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point AtMillis(int64_t ms) { return system_clock::time_point(milliseconds(ms)); }

// The first 10 characters hold the time and the last 16 the entropy. Bytes 1 to 5 are 40 bits,
// which split into the 5-bit values 0, 4, 1, 0, 6, 1, 0, 5 and so read "04106105".
TEST(ULID, KnownEncodings) {
  const std::array<uint8_t, 10> zero{};
  const std::array<uint8_t, 10> counting{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::array<uint8_t, 10> ones;
  ones.fill(0xff);
  EXPECT_EQ(MakeULID(AtMillis(1469922850259), zero), "01ARZ3NDEK0000000000000000");
  EXPECT_EQ(MakeULID(AtMillis(1469922850259), counting), "01ARZ3NDEK041061050R3GG28A");
  EXPECT_EQ(MakeULID(AtMillis(0), zero), "00000000000000000000000000");
  // The last millisecond of a nanosecond clock (2262, far inside the 48-bit field).
  EXPECT_EQ(MakeULID(AtMillis(9223372036854), ones), "08CDXX0PQPZZZZZZZZZZZZZZZZ");
  // Before 1970 the time is pinned to zero.
  EXPECT_EQ(MakeULID(AtMillis(-5), zero), "00000000000000000000000000");
}

TEST(ULID, NewIsCrockfordAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewULID();
    ASSERT_EQ(id.size(), 26u);
    // The first character carries only 3 bits, so its highest value is 7.
    EXPECT_LE(id[0], '7');
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << id;
    seen.insert(id);
  }
  // Many of these share a millisecond, so the random part has to tell them apart.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(ULID, SortsByTime) {
  // Later milliseconds sort after earlier ones whatever the random part.
  std::array<uint8_t, 10> high;
  high.fill(0xff);
  const std::array<uint8_t, 10> low{};
  const int64_t times[] = {0,
                           1,
                           255,
                           256,
                           (int64_t{1} << 40) + 1,
                           1469922850259,
                           1469922850260,
                           1767323045000,
                           9223372036854};
  std::vector<std::string> ids;
  for (int64_t t : times) {
    ids.push_back(MakeULID(AtMillis(t), low));
    ids.push_back(MakeULID(AtMillis(t), high));
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // is_sorted also accepts equal neighbours, so this demands a strict step from the highest
  // entropy of one time to the lowest of the next. The pair 255 and 256 crosses a byte boundary.
  for (size_t i = 2; i < ids.size(); i += 2) EXPECT_LT(ids[i - 1], ids[i]);

  std::string before = NewULID();
  // The zero entropy would lose to random bits within the same millisecond, so the time is moved
  // ahead.
  std::string now = MakeULID(system_clock::now() + milliseconds(2), low);
  EXPECT_LT(before, now);
}

}  // namespace
}  // namespace tavix::base
