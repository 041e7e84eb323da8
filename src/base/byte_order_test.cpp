/*
 * Compares the byte-order helpers with byte sequences and numbers written out by hand, so the
 * expected order does not come from the code under test. Loads are checked on fixed input, stores
 * and appends by the exact bytes they leave behind. The closing round trips only show that a store
 * and a load of one order agree, which would still hold if both were swapped, so they rely on the
 * fixed cases before them. The tests share nothing but a constant array and can run in any order.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavix::base {
namespace {

using Bytes = std::vector<uint8_t>;

// Eight distinct bytes after a guard byte, so an off-by-one offset or a swapped pair shows.
const Bytes kBytes = {0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xEE};

// Offset 1 skips the guard, so 0x01 is the top byte of each big-endian result and the bottom byte
// of each little-endian one.
TEST(ByteOrder, LoadsEachWidthInBothOrdersAtAnOffset) {
  EXPECT_EQ(LoadBE<uint8_t>(kBytes, 1), 0x01u);
  EXPECT_EQ(LoadBE<uint16_t>(kBytes, 1), 0x0123u);
  EXPECT_EQ(LoadLE<uint16_t>(kBytes, 1), 0x2301u);
  EXPECT_EQ(LoadBE24(kBytes, 1), 0x012345u);
  EXPECT_EQ(LoadLE24(kBytes, 1), 0x452301u);
  EXPECT_EQ(LoadBE<uint32_t>(kBytes, 1), 0x01234567u);
  EXPECT_EQ(LoadLE<uint32_t>(kBytes, 1), 0x67452301u);
  EXPECT_EQ(LoadBE<uint64_t>(kBytes, 1), 0x0123456789ABCDEFull);
  EXPECT_EQ(LoadLE<uint64_t>(kBytes, 1), 0xEFCDAB8967452301ull);
}

TEST(ByteOrder, SignedValuesKeepTheirSign) {
  const Bytes be = {0xFF, 0xFE, 0x80, 0x00, 0x00, 0x00};
  EXPECT_EQ(LoadBE<int16_t>(be, 0), -2);
  EXPECT_EQ(LoadBE<int32_t>(be, 2), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(LoadLE<int16_t>(be, 0), -257);  // 0xFEFF
  // Little-endian order takes the sign from the last byte, here 0x00, so the four bytes that gave
  // the minimum above now read as 128.
  EXPECT_EQ(LoadLE<int32_t>(be, 2), 0x80);
  const Bytes allOnes(8, 0xFF);
  EXPECT_EQ(LoadLE<int64_t>(allOnes, 0), -1);
  EXPECT_EQ(LoadBE<uint64_t>(allOnes, 0), std::numeric_limits<uint64_t>::max());
  // The three-byte reads are unsigned: the top bit of the field does not spread.
  EXPECT_EQ(LoadBE24(allOnes, 0), 0xFFFFFFu);
  // Offset 5 is the last at which three bytes fit in eight.
  EXPECT_EQ(LoadLE24(allOnes, 5), 0xFFFFFFu);
}

TEST(ByteOrder, StoresOnlyTheFieldsBytes) {
  struct Case {
    const char* name;
    // The width is a template argument, so each case wraps its own call in a captureless lambda,
    // which converts to this plain function pointer.
    void (*store)(std::span<uint8_t>, size_t);
    Bytes want;
  };
  // In the LE24 case a store that let the top byte through would leave 0xFF in b[4], where zero is
  // expected.
  const Case cases[] = {
      {"BE16",
       [](std::span<uint8_t> b, size_t at) { StoreBE<uint16_t>(b, at, 0xABCD); },
       {0, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0}},
      {"LE16",
       [](std::span<uint8_t> b, size_t at) { StoreLE<uint16_t>(b, at, 0xABCD); },
       {0, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0}},
      {"LE24",
       [](std::span<uint8_t> b, size_t at) { StoreLE24(b, at, 0xFF123456); },
       {0, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0}},
      {"BE32",
       [](std::span<uint8_t> b, size_t at) { StoreBE<uint32_t>(b, at, 0xDEADBEEF); },
       {0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0}},
      {"LE32 signed",
       [](std::span<uint8_t> b, size_t at) { StoreLE<int32_t>(b, at, -2); },
       {0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
      {"BE64",
       [](std::span<uint8_t> b, size_t at) { StoreBE<uint64_t>(b, at, 0x0102030405060708); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
      {"LE64 max",
       [](std::span<uint8_t> b, size_t at) {
         StoreLE<uint64_t>(b, at, std::numeric_limits<uint64_t>::max());
       },
       {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
  };
  for (const auto& c : cases) {
    // A fresh zeroed buffer, compared whole, exposes a write on either side of the field; even the
    // 8-byte cases leave b[0] and b[9] as guards.
    Bytes b(10, 0);
    c.store(b, 1);
    EXPECT_EQ(b, c.want) << c.name;
  }
}

// The values are picked so that the appended bytes count up from 1 to 20 whichever order is used:
// 0x0807 in little-endian gives 7, 8. The leading 0x7F must survive each growth of the vector.
TEST(ByteOrder, AppendsAfterWhatIsThere) {
  Bytes out = {0x7F};
  AppendBE<uint16_t>(out, 0x0102);
  AppendBE<uint32_t>(out, 0x03040506);
  AppendLE<uint16_t>(out, 0x0807);
  AppendLE<uint32_t>(out, 0x0C0B0A09);
  AppendBE<uint64_t>(out, 0x0D0E0F1011121314);
  AppendLE<int64_t>(out, -1);
  EXPECT_EQ(out, (Bytes{0x7F, 1,  2,  3,  4,  5,  6,    7,    8,    9,    10,   11,   12,   13,  14,
                        15,   16, 17, 18, 19, 20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ByteOrder, FloatsTravelByTheirBitPattern) {
  Bytes b(8);
  StoreLE<float>(b, 0, -2.5f);  // 0xC0200000
  EXPECT_EQ(b, (Bytes{0x00, 0x00, 0x20, 0xC0, 0, 0, 0, 0}));
  EXPECT_EQ(LoadLE<float>(b, 0), -2.5f);
  EXPECT_EQ(LoadBE<uint32_t>(b, 0), 0x000020C0u);

  Bytes d;
  AppendBE<double>(d, 1.0);  // 0x3FF0000000000000
  EXPECT_EQ(d, (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LoadBE<double>(d, 0), 1.0);

  // Negative zero and a NaN with a payload come back bit for bit, as a value copy would not
  // promise.
  const float negZero = -0.0f;
  const float nan = std::bit_cast<float>(uint32_t{0x7FC01234});
  for (float v : {negZero, nan, std::numeric_limits<float>::infinity()}) {
    StoreBE<float>(b, 4, v);
    // Compared as bits because a NaN is unequal to itself, while -0.0 equals 0.0 and would hide a
    // lost sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(LoadBE<float>(b, 4)), std::bit_cast<uint32_t>(v));
  }
  EXPECT_TRUE(std::signbit(LoadBE<float>(Bytes{0x80, 0, 0, 0}, 0)));
}

TEST(ByteOrder, StoreThenLoadIsTheIdentityAtTheExtremes) {
  // With 11 bytes, the 8-byte field at offset 3 and the 4-byte field at offset 7 both end exactly
  // at the end of the array.
  std::array<uint8_t, 11> b{};
  for (int16_t v :
       {int16_t{0}, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()}) {
    StoreLE<int16_t>(b, 3, v);
    EXPECT_EQ(LoadLE<int16_t>(b, 3), v);
    StoreBE<int16_t>(b, 3, v);
    EXPECT_EQ(LoadBE<int16_t>(b, 3), v);
  }
  for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
    StoreBE<uint32_t>(b, 7, v);
    EXPECT_EQ(LoadBE<uint32_t>(b, 7), v);
    StoreLE24(b, 0, v);
    EXPECT_EQ(LoadLE24(b, 0), v & 0xFFFFFF);
  }
  for (int64_t v :
       {std::numeric_limits<int64_t>::min(), int64_t{-1}, std::numeric_limits<int64_t>::max()}) {
    StoreBE<int64_t>(b, 3, v);
    EXPECT_EQ(LoadBE<int64_t>(b, 3), v);
    StoreLE<int64_t>(b, 3, v);
    EXPECT_EQ(LoadLE<int64_t>(b, 3), v);
  }
}

}  // namespace
}  // namespace tavix::base
