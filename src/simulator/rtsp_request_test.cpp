/*
 * Tests the port parser on plain strings and the request reader over a real loopback connection.
 * The fixture writes raw bytes at the client end and parses them through one ConnReader at the
 * server end, so successive reads in a test continue the same stream.
 */
#include "simulator/rtsp_request.h"

#include <gtest/gtest.h>

#include "simulator/rtsp_client_test.h"

namespace tavix::simulator {
namespace {

using testing::soon;
using testing::TCPPair;

TEST(ParseClientRTPPort, Transports) {
  struct Case {
    const char* transport;
    // With no port, the server answers SETUP with the interleaved transport.
    std::optional<uint16_t> port;
  };
  // The range cases sit on the edges: 65535 is accepted, 0 and 65536 are not. In "client_port=-1"
  // the "-" ends the number before any digit, so it is empty rather than negative.
  const Case cases[] = {
      {"RTP/AVP;unicast;client_port=5000-5001", 5000},
      {"RTP/AVP;unicast;CLIENT_PORT=5000;mode=play", 5000},
      {"RTP/AVP;unicast;client_port=5000", std::nullopt},  // no "-" or ";" after it
      {"RTP/AVP/TCP;unicast;client_port=5000-5001", std::nullopt},
      {"RTP/AVP;unicast;interleaved=0-1", std::nullopt},
      {"RTP/AVP;unicast", std::nullopt},
      {"", std::nullopt},
      {"RTP/AVP;client_port=0-1", std::nullopt},
      {"RTP/AVP;client_port=65535-65536", 65535},
      {"RTP/AVP;client_port=65536-65537", std::nullopt},
      {"RTP/AVP;client_port=x-1", std::nullopt},
      {"RTP/AVP;client_port=-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseClientRTPPort(c.transport), c.port) << c.transport;
}

class ReadRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old reader was built on *server_, so it goes before the assignment below destroys that
    // connection.
    reader_.reset();
    std::tie(client_, server_) = TCPPair();
    reader_ = std::make_unique<rtsp::ConnReader>(*server_);
  }
  void send(const std::string& raw) { ASSERT_TRUE(client_->Write(raw, std::chrono::seconds(5))); }
  base::Result<rtspRequest> read(const RequestLimits& limits = {}) {
    return readRTSPRequest(*reader_, limits, soon());
  }

  std::unique_ptr<base::net::TCPConn> client_, server_;
  // Declared after the connections so that it is destroyed before the one it reads from.
  std::unique_ptr<rtsp::ConnReader> reader_;
};

TEST_F(ReadRequest, HeadersAreLowerCasedTrimmedAndTheLastOneWins) {
  // Mixes spaces around a name and its value, a line without a colon, which is dropped, and a line
  // ended by a bare LF.
  send(
      "SETUP rtsp://h/s/streamid=0 RTSP/1.0\r\n CSeq :  7 \r\nTransport: a\r\nno colon\r\n"
      "TRANSPORT: b\n\r\n");
  auto req = read();
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->method, "SETUP");
  EXPECT_EQ(req->url, "rtsp://h/s/streamid=0");
  EXPECT_EQ(req->cseq, "7");
  EXPECT_EQ(req->headers, (std::map<std::string, std::string>{{"cseq", "7"}, {"transport", "b"}}));
}

TEST_F(ReadRequest, BodyIsSkippedNotTakenForTheNextRequest) {
  // The body is "OPTIONS x y" plus CRLF, 11 + 2 = 13 bytes, and looks like a request line itself.
  send(
      "SET_PARAMETER rtsp://h/s RTSP/1.0\r\nContent-Length: 13\r\n\r\nOPTIONS x y\r\n"
      "OPTIONS rtsp://h/s RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  auto first = read();
  ASSERT_TRUE(first) << first.error().Message();
  auto second = read();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->method, "OPTIONS");
  EXPECT_EQ(second->cseq, "2");
}

TEST_F(ReadRequest, MalformedRequestLine) {
  // No space at all, so not even the method is split off.
  send("OPTIONS\r\n\r\n");
  auto req = read();
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().Message(), R"(malformed request line: "OPTIONS")");
  // Without the payload the server closes the connection and sends no status.
  EXPECT_EQ(req.error().As<RequestTooBig>(), nullptr);
}

TEST_F(ReadRequest, ClosedConnectionIsEOF) {
  // The request line is complete but the empty line never comes, so the close is met inside the
  // header block and must still surface as ErrEOF, which the server does not log.
  send("OPTIONS rtsp://h/s RTSP/1.0\r\n");
  client_->Close();
  auto req = read();
  ASSERT_FALSE(req);
  EXPECT_TRUE(req.error().Is(base::net::ErrEOF())) << req.error().Message();
}

// Each bound, just inside and just over.
TEST_F(ReadRequest, LimitsAnswerWithAStatus) {
  const RequestLimits limits{.maxLine = 64, .maxHeaders = 3, .maxBody = 10};
  struct Case {
    std::string raw;
    const char* status;  // nullptr: read
  };
  // The fixed text is 19 bytes with its CRLF, so 45 letters bring the line to exactly 64; the
  // second case adds one more and is refused.
  const std::string url(64 - std::string("OPTIONS  RTSP/1.0\r\n").size(), 'u');
  // The last case announces a length that overflows 64 bits and sends no body: the refusal has to
  // come from the header alone.
  const Case cases[] = {
      {"OPTIONS " + url + " RTSP/1.0\r\n\r\n", nullptr},
      {"OPTIONS " + url + "u RTSP/1.0\r\n\r\n", "400 Bad Request"},
      {"OPTIONS u RTSP/1.0\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", nullptr},
      {"OPTIONS u RTSP/1.0\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", "400 Bad Request"},
      {"OPTIONS u RTSP/1.0\r\nContent-Length: 10\r\n\r\n0123456789", nullptr},
      {"OPTIONS u RTSP/1.0\r\nContent-Length: 11\r\n\r\n01234567890",
       "413 Request Entity Too Large"},
      {"OPTIONS u RTSP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "413 Request Entity Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    SetUp();  // a fresh connection: a rejected request leaves the stream unread
    send(c.raw);
    auto req = read(limits);
    if (c.status == nullptr) {
      EXPECT_TRUE(req) << req.error().Message();
      continue;
    }
    ASSERT_FALSE(req);
    const auto* tooBig = req.error().As<RequestTooBig>();
    // Stops here when the payload is absent, since the next line dereferences it.
    ASSERT_NE(tooBig, nullptr) << req.error().Message();
    EXPECT_EQ(tooBig->status, c.status);
  }
}

}  // namespace
}  // namespace tavix::simulator
