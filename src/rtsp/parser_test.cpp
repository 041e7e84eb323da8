#include "rtsp/parser.h"

#include <gtest/gtest.h>

namespace tavix::rtsp {
namespace {

using Lines = std::vector<std::string>;
using Ports = std::vector<uint16_t>;

TEST(ParserTest, LinesAndPortsAcrossReads) {
  Parser p;
  auto r1 = p.Feed("Transport: RTP/AVP;unicast;client_port=5000-5001\r\nCSeq: ");
  EXPECT_EQ(r1.Lines, (Lines{"Transport: RTP/AVP;unicast;client_port=5000-5001"}));
  EXPECT_EQ(r1.Ports, (Ports{5000}));
  auto r2 = p.Feed("3\nTransport: RTP/AVP;client_port=5000-5001;server_port=6000-6001\n\r\n");
  EXPECT_EQ(
      r2.Lines,
      (Lines{"CSeq: 3", "Transport: RTP/AVP;client_port=5000-5001;server_port=6000-6001", ""}));
  EXPECT_EQ(r2.Ports, (Ports{5000, 6000}));
  auto r3 = p.Feed("no end");
  EXPECT_TRUE(r3.Lines.empty());
}

TEST(ParserTest, UnterminatedTailIsBounded) {
  Parser p;
  p.Feed(std::string(Parser::MaxLineLength + 1, 'x'));
  auto r = p.Feed("tail\n");
  ASSERT_EQ(r.Lines.size(), 1u);
  EXPECT_EQ(r.Lines[0], "tail");
}

}  // namespace
}  // namespace tavix::rtsp
