// Cutting an RTSP byte stream into whole messages, whatever the peer's write boundaries.
#include "rtsp/framer.h"

#include <gtest/gtest.h>

namespace tavix::rtsp {
namespace {

using Segs = std::vector<Framer::Segment>;

std::string join(const Segs& segs, bool messages) {
  std::string out;
  for (const auto& s : segs) {
    if (s.message == messages) out += (messages ? "[" + s.data + "]" : s.data);
  }
  return out;
}

TEST(RTSPFramer, EverySplitOfAStreamGivesTheSameMessages) {
  const std::string setup =
      "SETUP rtsp://cam.local:8554/live/stream=0 RTSP/1.0\r\nCSeq: 3\r\n"
      "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n";
  const std::string withBody =
      "SET_PARAMETER rtsp://cam.local:8554/live RTSP/1.0\r\ncontent-length:  5\r\n\r\nhello";
  const std::string frame("$\x01\x00\x03xyz", 7);
  const std::string stream = setup + frame + withBody + "\r\n" + setup;

  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= stream.size(); cut2 += 7) {
      Framer f;
      Segs all;
      for (auto part : {std::string_view(stream).substr(0, cut),
                        std::string_view(stream).substr(cut, cut2 - cut),
                        std::string_view(stream).substr(cut2)}) {
        auto segs = f.Feed(part);
        all.insert(all.end(), segs.begin(), segs.end());
      }
      ASSERT_EQ(join(all, true), "[" + setup + "][" + withBody + "][" + setup + "]")
          << cut << " " << cut2;
      ASSERT_EQ(join(all, false), frame + "\r\n") << cut << " " << cut2;
      ASSERT_EQ(f.Held(), 0u);
    }
  }
}

TEST(RTSPFramer, BinaryFramesPassAsTheyComeAndBareLineFeedsEndHeaders) {
  Framer f;
  // A large interleaved frame is not held back until it is complete.
  std::string head("$\x00\x10\x00", 4);  // 4096 bytes of data follow
  auto segs = f.Feed(head + std::string(100, 'a'));
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_FALSE(segs[0].message);
  EXPECT_EQ(segs[0].data.size(), 104u);
  EXPECT_EQ(f.Held(), 0u);
  segs = f.Feed(std::string(3996, 'b') + "OPTIONS * RTSP/1.0\nCSeq: 1\n\n");
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].data, std::string(3996, 'b'));
  EXPECT_TRUE(segs[1].message);
  EXPECT_EQ(segs[1].data, "OPTIONS * RTSP/1.0\nCSeq: 1\n\n");
}

TEST(RTSPFramer, BytesThatStartNoMessageAreNotHeld) {
  Framer f;
  // A body without Content-Length (some cameras send SDP that way) goes on at once.
  auto segs = f.Feed("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\nv=0\r\no=- 0 0 IN IP4 0\r\n");
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_TRUE(segs[0].message);
  EXPECT_EQ(segs[1].data, "v=0\r\no=- 0 0 IN IP4 0\r\n");
  EXPECT_EQ(f.Held(), 0u);
  // A start line cut inside the method name waits for the rest.
  EXPECT_TRUE(f.Feed("DESCR").empty());
  EXPECT_EQ(f.Held(), 5u);
  segs = f.Feed("IBE rtsp://d/ RTSP/1.0\r\n\r\n");
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_TRUE(segs[0].message);
}

TEST(RTSPFramer, OversizedHeadersAndBodiesPassThroughUnheld) {
  Framer f;
  // No blank line within the bound: passed on rather than held without end.
  const std::string junk = "OPTIONS " + std::string(Framer::kMaxHeaderBytes, 'x');
  auto segs = f.Feed(junk);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_FALSE(segs[0].message);
  EXPECT_EQ(f.Held(), 0u);

  // A body above the bound: the headers go on as they are and the body streams through.
  Framer g;
  const std::string headers = "ANNOUNCE rtsp://d/ RTSP/1.0\r\nContent-Length: 2000000\r\n\r\n";
  segs = g.Feed(headers + std::string(1000, 'z'));
  EXPECT_EQ(join(segs, false), headers + std::string(1000, 'z'));
  segs = g.Feed(std::string(1999000, 'z') + "OPTIONS * RTSP/1.0\r\n\r\n");
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].data.size(), 1999000u);
  EXPECT_EQ(segs[1].data, "OPTIONS * RTSP/1.0\r\n\r\n");
}

}  // namespace
}  // namespace tavix::rtsp
