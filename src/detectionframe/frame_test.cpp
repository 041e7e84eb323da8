/*
 * Checks the frame byte by byte by reading the length prefix back and splitting on it, and the
 * signature against a fixed value and against inputs changed slightly.
 */
#include "detectionframe/frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavix::detectionframe {
namespace {

using namespace std::chrono_literals;

// A whole second, so the expected "ts" has no fraction unless a test adds one.
const std::chrono::system_clock::time_point kNoon{1740830400s};  // 2025-03-01T12:00:00Z

// Needs at least 4 bytes. Each high byte is widened before its shift, because 0x80 or more shifted
// by 24 would not fit an int.
uint32_t lengthPrefix(const base::Bytes& f) {
  return (uint32_t{f[0]} << 24) | (uint32_t{f[1]} << 16) | (uint32_t{f[2]} << 8) | f[3];
}

TEST(MarshalTest, EmptyJPEGIsLengthAndJSONOnly) {
  auto f = Marshal({}, Meta{kNoon, "", ""});
  ASSERT_TRUE(f.has_value());
  const std::string json = R"({"ts":"2025-03-01T12:00:00Z","flight_id":"","feed_id":""})";
  ASSERT_EQ(f->size(), 4 + json.size());
  EXPECT_EQ(lengthPrefix(*f), json.size());
  EXPECT_EQ(std::string(f->begin() + 4, f->end()), json);
}

TEST(MarshalTest, ReaderSplitsOnTheLengthPrefix) {
  const base::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};
  auto f = Marshal(jpeg, Meta{kNoon + 123456789ns, "flight-1", "feed\xff"});
  ASSERT_TRUE(f.has_value());
  uint32_t m = lengthPrefix(*f);
  ASSERT_EQ(f->size(), 4 + m + jpeg.size());
  // The invalid byte 0xFF becomes U+FFFD, three bytes in UTF-8, and the prefix must count the text
  // after that replacement.
  EXPECT_EQ(std::string(f->begin() + 4, f->begin() + 4 + m),
            "{\"ts\":\"2025-03-01T12:00:00.123456789Z\",\"flight_id\":\"flight-1\","
            "\"feed_id\":\"feed\xEF\xBF\xBD\"}");
  EXPECT_EQ(base::Bytes(f->begin() + 4 + m, f->end()), jpeg);
}

TEST(SignIngestTest, HMACOverTimestampNewlineBody) {
  const std::string key = "ingest-key";
  const base::Bytes body = {0, 0, 0, 2, '{', '}', 0xFF, 0xD8};
  std::string sig = SignIngest(base::AsBytes(key), "1740830400", body);
  EXPECT_EQ(sig, "2ded724ddf59d53841507096c74a68684de7df6595f5bee310af443deb957742");
  EXPECT_EQ(SignIngest(base::AsBytes(key), "1740830400", body), sig);

  base::Bytes changed = body;
  // One flipped bit in the last byte is enough to change the signature.
  changed.back() ^= 1;
  EXPECT_NE(SignIngest(base::AsBytes(key), "1740830400", changed), sig);
  EXPECT_NE(SignIngest(base::AsBytes(key), "1740830401", body), sig);
}

}  // namespace
}  // namespace tavix::detectionframe
