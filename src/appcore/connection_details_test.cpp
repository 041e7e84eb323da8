#include "appcore/connection_details.h"

#include <gtest/gtest.h>

namespace tavix::appcore {
namespace {

TEST(ParseSessionHex, AcceptedTexts) {
  struct Case {
    std::string text;
    uint32_t want;
  };
  const Case cases[] = {
      {"1a2b", 0x1a2b},
      {"0x1A2B", 0x1a2b},
      {"0X1a2b", 0x1a2b},
      {"1234", 0x1234},  // hexadecimal is tried first
      {"0x0X1f", 0x1f},  // one of each prefix is removed, in that order
      {"ffffffff", 0xffffffff},
      {"00000000ff", 0xff},         // leading zeros do not count against 32 bits
      {"4294967295", 4294967295u},  // too long for hex, fits as decimal
      {"0", 0},
  };
  for (const auto& c : cases) {
    auto got = parseSessionHex(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseSessionHex, RefusedTextsQuoteTheInput) {
  for (std::string text : {"", "0x", "-1", "+5", "1_000", " 1a", "1a ", "4294967296", "0x1g",
                           "1ffffffff", "0x-1", "\t"}) {
    auto got = parseSessionHex(text);
    ASSERT_FALSE(got) << text << " gave " << *got;
    EXPECT_EQ(got.error().Message(),
              "invalid session id \"" + (text == "\t" ? std::string("\\t") : text) + "\"");
  }
}

TEST(DecodeAPIKey, RawBytesOnlyForTheThreeKeyLengths) {
  const std::string hex32 = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(decodeAPIKey(hex32), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb"
                                             "\xcc\xdd\xee\xff",
                                             16));
  EXPECT_EQ(decodeAPIKey("00112233445566778899AABBCCDDEEFF").size(), 16u);
  EXPECT_EQ(decodeAPIKey(std::string(64, 'a')), std::string(32, '\xaa'));
  EXPECT_EQ(decodeAPIKey(std::string(128, '0')), std::string(64, '\0'));
  // Everything else is used as text.
  for (std::string kept : {std::string(48, 'a'), std::string(31, 'a'), hex32.substr(0, 31) + "g",
                           std::string(), std::string("relay-test-key"), std::string(30, 'b')}) {
    EXPECT_EQ(decodeAPIKey(kept), kept);
  }
}

TEST(DetectIngestURL, TrailingSlashesAndEscapedId) {
  EXPECT_EQ(detectIngestURL("https://api.example", "dep-1"),
            "https://api.example/api/deployments/dep-1/detection-frame");
  EXPECT_EQ(detectIngestURL("https://api.example//", "dep_47Yc"),
            "https://api.example/api/deployments/dep_47Yc/detection-frame");
  EXPECT_EQ(detectIngestURL("http://h:8080/base/", "a/../b"),
            "http://h:8080/base/api/deployments/a%2F..%2Fb/detection-frame");
  EXPECT_EQ(detectIngestURL("http://h", ".."), "http://h/api/deployments/%2E%2E/detection-frame");
}

}  // namespace
}  // namespace tavix::appcore
