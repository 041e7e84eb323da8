/*
 * Checks the hash, MAC, random and codec functions against published vectors and hand-picked
 * inputs. Binary results pass through HexEncode before comparison, and some HMAC keys are built
 * with HexDecode, so a fault in the hex codec also shows up as failures in the digest tests. The
 * codec tests cover both directions: known pairs, round trips, and malformed text that must come
 * back as an error rather than as partial bytes. The tests share no state and can run in any
 * order.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavix::base {
namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// A bad literal records a test failure and yields an empty string, so the caller carries on
// without dereferencing an error result.
std::string Unhex(std::string_view hex) {
  auto bytes = HexDecode(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes ? std::string(AsText(*bytes)) : std::string();
}

TEST(HMACSHA256, MatchesRFC4231Vectors) {
  struct Case {
    std::string key;
    std::string data;
    std::string mac;  // hex; test case 5 is checked on its first 128 bits
  };
  // The keys lie on both sides of SHA-256's 64-byte block: short ones are zero-padded, while the
  // 131-byte ones are hashed first.
  const Case cases[] = {
      {Repeat('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Repeat('\xaa', 20), Repeat('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {Repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string got = HexEncode(HMACSHA256(AsBytes(c.key), AsBytes(c.data)));
    // Cuts the result to the length of the expected text: the truncated vector has 32 digits, so
    // 16 bytes are compared, and the others have 64, the whole MAC.
    EXPECT_EQ(got.substr(0, c.mac.size()), c.mac) << "test case " << i + 1;
  }
}

TEST(HMACSHA256, EmptyKeyAndData) {
  // An empty span made from {} has a null data pointer, so this also covers null input of length
  // zero.
  EXPECT_EQ(HexEncode(HMACSHA256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Md5, MatchesRFC1321Vectors) {
  // Padding needs at least 9 bytes, so the 62-character input spills into a second 64-byte block;
  // the 80-character one has more than a block of data.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) {
    EXPECT_EQ(HexEncode(Md5(AsBytes(input))), digest) << '"' << input << '"';
  }
}

TEST(Sha256, KnownVector) {
  // The view made from the literal ends before its terminating NUL, so exactly three bytes are
  // hashed.
  EXPECT_EQ(HexEncode(Sha256(AsBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("token"), AsBytes("token")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("token"), AsBytes("tokeN")));
  // One input is a prefix of the other, so comparing just the shorter length would wrongly
  // succeed.
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("token"), AsBytes("token2")));
  EXPECT_TRUE(ConstantTimeEqual({}, {}));
}

TEST(RandomBytes, FillsRequestedLengthWithFreshBytes) {
  EXPECT_TRUE(RandomBytes(0).empty());
  // A set drops duplicates, so any repeated value leaves fewer than 16 entries.
  std::set<Bytes> seen;
  for (int i = 0; i < 16; ++i) {
    Bytes b = RandomBytes(16);
    ASSERT_EQ(b.size(), 16u);
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 16u);  // 128-bit values never repeat in practice
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  // The leading 0x00 and 0x01 show that zero digits are kept: six bytes must give twelve digits.
  const uint8_t raw[] = {0x00, 0x01, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(HexEncode(raw), "0001abcdefff");
  EXPECT_EQ(HexEncode({}), "");
  auto lower = HexDecode("0001abcdefff");
  auto upper = HexDecode("0001ABCDEFFF");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, Bytes(std::begin(raw), std::end(raw)));
  EXPECT_EQ(*upper, *lower);
  // Empty text is a valid encoding of no bytes, not an error.
  EXPECT_TRUE(HexDecode("")->empty());
}

TEST(Hex, RejectsOddLengthAndBadDigits) {
  // "0g" and "g0" put the bad digit in either half of a byte. "0x00" has even length, so it fails
  // on the x alone: prefixes are not skipped.
  for (std::string_view bad : {"0", "abc", "0g", "g0", "zz", " 00", "0x00"}) {
    EXPECT_FALSE(HexDecode(bad).has_value()) << bad;
  }
}

TEST(Base64, StandardAndURLForms) {
  struct Case {
    std::string raw;
    std::string std_text;
    std::string url_text;
  };
  // Lengths 0 to 6 cover each padding case twice. The bytes fb ff bf split into the 6-bit values
  // 62, 63, 62, 63, the two digits on which the alphabets differ. The last input needs its
  // explicit length because it starts with a NUL.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\x00\x10\x83\x10\x51\x87", 6), "ABCDEFGH", "ABCDEFGH"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(c.raw)), c.std_text);
    EXPECT_EQ(Base64URLEncode(AsBytes(c.raw)), c.url_text);
    auto std_back = Base64Decode(c.std_text);
    auto url_back = Base64URLDecode(c.url_text);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(std_back.has_value()) << c.std_text << ": " << std_back.error().Message();
    ASSERT_TRUE(url_back.has_value()) << c.url_text << ": " << url_back.error().Message();
    EXPECT_EQ(AsText(*std_back), c.raw);
    EXPECT_EQ(AsText(*url_back), c.raw);
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // A step of 7 leaves remainders 0, 1, 2 in turn when divided by 3, so every padding form recurs
  // at growing lengths.
  for (size_t n = 0; n <= all.size(); n += 7) {
    std::span<const uint8_t> part(all.data(), n);
    EXPECT_EQ(*Base64Decode(Base64Encode(part)), Bytes(part.begin(), part.end()));
    EXPECT_EQ(*Base64URLDecode(Base64URLEncode(part)), Bytes(part.begin(), part.end()));
  }
}

TEST(Base64, RejectsMalformedText) {
  // Standard, padded: wrong length, missing or misplaced padding, other alphabet, stray bits.
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Z=g=", "-_-_",
                               "Zm9v\n", "Zh==", "Zm9=", "Zm 9v"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
  // URL-safe, unpadded: padding is not accepted, nor the standard alphabet's + and /.
  for (std::string_view bad : {"Zg==", "Zm8=", "+/+/", "Z", "Zm9vY", "Zh", "Zm9"}) {
    EXPECT_FALSE(Base64URLDecode(bad).has_value()) << bad;
  }
  // Same length as the rejected "Zm9", which shows that the stray bits were refused there, not the
  // missing padding.
  EXPECT_TRUE(Base64URLDecode("Zm8").has_value());
}

}  // namespace
}  // namespace tavix::base
