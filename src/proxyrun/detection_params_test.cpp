// The pure rules of the detection grab: ffmpeg arguments, back-off, health classification and
// the JPEG stream splitter.
#include "proxyrun/detection_params.h"

#include <gtest/gtest.h>

#include "protocol/constants.h"

namespace tavix::proxyrun {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// 1000 divided by the cadence is rounded to four decimals: 333 ms gives 3.0030 and 60000 ms gives
// 0.0167. The zero row must match the 500 ms and 1280 row exactly.
TEST(DetectionParams, VideoFilter) {
  struct Case {
    uint32_t cadence;
    uint16_t edge;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, "fps=2.0000,scale='min(1280,iw)':-2"},
      {1000, 640, "fps=1.0000,scale='min(640,iw)':-2"},
      {333, 1920, "fps=3.0030,scale='min(1920,iw)':-2"},
      {500, 1280, "fps=2.0000,scale='min(1280,iw)':-2"},
      {60000, 65535, "fps=0.0167,scale='min(65535,iw)':-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectionVF(c.cadence, c.edge), c.want) << c.cadence;
}

TEST(DetectionParams, QualityToQV) {
  // Worked through, quality 50 gives 2 + 50 * 29 / 100 = 2 + 14 = 16. Quality 255 gives 2 - 44 =
  // -42, which the lower limit lifts to 2; unsigned arithmetic would wrap to a huge value there
  // instead.
  const std::pair<int, int> cases[] = {{0, 9},  {75, 9},  {90, 4},  {100, 2},
                                       {1, 30}, {50, 16}, {101, 2}, {255, 2}};
  for (auto [q, want] : cases) {
    // q stays an int in the message because a uint8_t would print as a character.
    EXPECT_EQ(jpegQualityToQV(static_cast<uint8_t>(q)), want) << "quality " << q;
  }
}

TEST(DetectionParams, RespawnBackoff) {
  // 500 ms doubled four times is 8 s, so attempt 4 is the first to meet the 5 s cap. Attempt 50
  // guards against overflow: 500 ms times 2^50 does not fit in 64-bit nanoseconds, so the cap has
  // to take effect before that.
  const std::pair<int, std::chrono::milliseconds> cases[] = {
      {0, 500ms}, {1, 1000ms}, {2, 2000ms}, {3, 4000ms}, {4, 5000ms}, {50, 5000ms}};
  for (auto [attempt, want] : cases) {
    EXPECT_EQ(detectionRespawnBackoff(attempt, 500ms, 5s), want) << attempt;
  }
}

TEST(DetectionParams, HealthClassification) {
  using S = DetectionForwarderStats;
  // The earlier snapshot is not zero, so a classifier that looked at totals instead of differences
  // would call every row delivered.
  const S base{10, 5, 1, 0};
  struct Case {
    S cur;
    std::chrono::seconds sinceArm;
    uint8_t want;
  };
  const Case cases[] = {
      {{12, 6, 1, 0}, 5s, protocol::DetectionReasonHealthy},         // delivered
      {{12, 6, 1, 0}, 30s, protocol::DetectionReasonHealthy},        // delivered, late
      {{10, 5, 1, 0}, 5s, protocol::DetectionReasonHealthy},         // nothing yet, in grace
      {{12, 5, 1, 0}, 5s, protocol::DetectionReasonForwarderDead},   // read, none delivered
      {{10, 5, 1, 0}, 15s, protocol::DetectionReasonNoSource},       // nothing at all
      {{10, 5, 1, 0}, 12s, protocol::DetectionReasonNoSource},       // grace ends at 12 s
      {{12, 5, 3, 0}, 15s, protocol::DetectionReasonForwarderDead},  // read and dropped
      {{10, 5, 2, 0}, 15s, protocol::DetectionReasonForwarderDead},  // dropped only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyDetectionReason(base, c.cur, c.sinceArm, 12s), c.want)
        << c.cur.FramesRead << "/" << c.cur.FramesSent << "/" << c.cur.FramesDropped << " at "
        << c.sinceArm.count();
  }
}

TEST(DetectionParams, SplitJPEG) {
  struct Case {
    const char* name;
    Bytes data;
    bool atEOF;
    size_t advance;
    Bytes frame;  // empty: no frame
  };
  // In "junk then image" the advance of 6 covers one junk byte and the five-byte image, and leaves
  // the final 5 for the next call. A partial image gives up only the junk before it, so the
  // advance is 2 while input may follow, but all 5 bytes once the input has ended.
  const Case cases[] = {
      {"empty", {}, false, 0, {}},
      {"no marker", {1, 2, 3}, false, 3, {}},
      {"junk then image", {9, 0xFF, 0xD8, 7, 0xFF, 0xD9, 5}, false, 6, {0xFF, 0xD8, 7, 0xFF, 0xD9}},
      {"partial image kept", {9, 9, 0xFF, 0xD8, 1, 2}, false, 2, {}},
      {"partial image at end", {9, 0xFF, 0xD8, 1, 2}, true, 5, {}},
      {"end marker before start",
       {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9},
       false,
       6,
       {0xFF, 0xD8, 0xFF, 0xD9}},
      {"end marker overlapping start", {0xFF, 0xD8, 0xD9}, false, 0, {}},
      {"trailing FF kept", {1, 2, 0xFF}, false, 2, {}},
      {"trailing FF at end", {1, 2, 0xFF}, true, 3, {}},
  };
  for (const auto& c : cases) {
    // r.frame points into c.data, which outlives it here; a temporary buffer would leave the view
    // dangling.
    auto r = splitJPEG(c.data, c.atEOF);
    EXPECT_EQ(r.advance, c.advance) << c.name;
    EXPECT_EQ(r.hasFrame, !c.frame.empty()) << c.name;
    EXPECT_EQ(Bytes(r.frame.begin(), r.frame.end()), c.frame) << c.name;
  }
}

// Builds size + 4 bytes: start marker, filler, end marker. The fill values used here cannot form a
// marker inside the image.
Bytes Image(uint8_t fill, size_t size) {
  Bytes b{0xFF, 0xD8};
  b.insert(b.end(), size, fill);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

TEST(DetectionParams, ScannerCutsImagesAcrossAndWithinReads) {
  JPEGScanner scanner;
  std::vector<Bytes> frames;
  // The span is only a view, so the bytes are copied to survive later pushes.
  auto on = [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };
  // The second image is 70004 bytes, more than the default initial buffer of 65536, so the pending
  // bytes must be able to grow past it.
  const Bytes a = Image(1, 100), b = Image(2, 70000), c = Image(3, 10);
  Bytes stream = {0x00, 0x11};  // noise before the first image
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), {0x22, 0x33});  // between images
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), c.begin(), c.end());
  // Fed in awkward pieces: every cut position splits some marker sooner or later.
  for (size_t at = 0; at < stream.size();) {
    // Offsets divisible by 7 send a single byte: the pieces start at 0, 1, 4094, 8187, 12280,
    // 16373 and so on, and 0 and 16373 are the one-byte ones. The minimum trims the last piece to
    // what is left.
    size_t n = std::min<size_t>(at % 7 == 0 ? 1 : 4093, stream.size() - at);
    ASSERT_TRUE(scanner.Push(std::span(stream).subspan(at, n), on).has_value());
    at += n;
  }
  // All three images were complete during the pushes, so Finish must neither add a frame nor
  // repeat one.
  scanner.Finish(on);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], a);
  EXPECT_EQ(frames[1], b);
  EXPECT_EQ(frames[2], c);

  // Two images in one read come out as two frames.
  frames.clear();
  Bytes two = a;
  two.insert(two.end(), c.begin(), c.end());
  // The same scanner is used again after Finish, which works only if no old bytes are left
  // pending.
  ASSERT_TRUE(scanner.Push(two, on).has_value());
  EXPECT_EQ(frames.size(), 2u);
}

TEST(DetectionParams, ScannerRefusesAnImageOverTheLimit) {
  JPEGScanner scanner(16, 1024);
  std::vector<Bytes> frames;
  auto on = [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };
  // Exactly the limit still fits.
  auto fits = Image(1, 1020);
  ASSERT_EQ(fits.size(), 1024u);
  // This push uses up Room() completely, so a full buffer may count as an error only after
  // complete images have been cut out of it.
  ASSERT_TRUE(scanner.Push(fits, on).has_value());
  ASSERT_EQ(frames.size(), 1u);
  Bytes big = Image(1, 2000);
  base::Status st;
  size_t at = 0;
  // The 2004-byte image cannot fit in 1024 bytes. If Push kept succeeding with a full buffer,
  // Room() would be 0, n would be 0 and this loop would never end.
  while (at < big.size() && st.has_value()) {
    size_t n = std::min(scanner.Room(), big.size() - at);
    st = scanner.Push(std::span(big).subspan(at, n), on);
    at += n;
  }
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "detection frame exceeds 1024 bytes");
  // Still only the image that fitted: no part of the refused one may reach the callback.
  EXPECT_EQ(frames.size(), 1u);
}

}  // namespace
}  // namespace tavix::proxyrun
