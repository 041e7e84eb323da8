#include "rtsp/response.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavix::rtsp {
namespace {

using namespace std::chrono_literals;

// A loopback TCP pair: the test writes on `server`, the reader reads `client`.
struct Pair {
  Pair() {
    auto l = base::net::TCPListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    std::jthread acceptor([&] {
      auto c = (*l)->Accept(2s);
      EXPECT_TRUE(c.has_value());
      server = std::move(*c);
    });
    auto c = base::net::TCPConn::Dial(base::Context::Background(), (*l)->LocalAddr(), 2s);
    EXPECT_TRUE(c.has_value());
    client = std::move(*c);
  }
  std::unique_ptr<base::net::TCPConn> server, client;
};

base::Clock::time_point Soon() { return base::Clock::now() + 2s; }

TEST(Response, ParsesStatusHeadersAndSDP) {
  Pair p;
  const std::string sdp =
      "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:*\r\n"
      "a=control:trackID=1 \r\na=control:trackID=2\r\n";
  const std::string text =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession:  ABC;timeout=60 \r\nsession: second\r\n"
      "WWW-Authenticate: Basic realm=x\r\nwww-authenticate: Digest nonce=n\r\n: nokey\r\n"
      "no colon here\r\nContent-Length: " +
      std::to_string(sdp.size()) + "\r\n\r\n" + sdp + "$\x00\x00\x02xy";
  ASSERT_TRUE(p.server->Write(text, 1s).has_value());
  ConnReader r(*p.client);
  auto resp = ReadResponse(r, Soon());
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->StatusLine, "RTSP/1.0 200 OK");
  EXPECT_EQ(resp->Status, 200);
  EXPECT_EQ(resp->Get("cseq"), "2");
  EXPECT_EQ(resp->Get("session"), "ABC;timeout=60\nsecond");
  EXPECT_EQ(resp->Get("www-authenticate"), "Basic realm=x\nDigest nonce=n");
  EXPECT_EQ(resp->Control, "trackID=1");
  EXPECT_EQ(SDPEncodingName(resp->Body), "H264");
  EXPECT_EQ(resp->Headers.size(), 4u);  // the SDP control is no header
  // What followed the answer is still there.
  EXPECT_EQ(*r.Peek(Soon()), '$');
}

TEST(Response, RefusesMalformedAndOversizedAnswers) {
  struct Case {
    std::string text, err;
    ResponseLimits limits;
  } cases[] = {
      {"RTSP/1.0\r\n\r\n", "malformed RTSP status line: \"RTSP/1.0\"", {}},
      {"OPTIONS rtsp://x/ RTSP/1.0\r\n\r\n",
       "malformed RTSP status code \"rtsp://x/\": parsing \"rtsp://x/\": invalid syntax",
       {}},
      {"RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", "read body: EOF", {}},
      {"RTSP/1.0 200 OK\r\nCSeq: 1", "read header: EOF", {}},
      {"", "read status: EOF", {}},
      {std::string(100, 'x'), "read status: RTSP line too long", {.maxLine = 64}},
      {"RTSP/1.0 200 OK\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n",
       "read header: more than 2 RTSP headers",
       {.maxHeaders = 2}},
      {"RTSP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n",
       "read body: RTSP body of 70000 bytes is over the limit of 65536",
       {}},
  };
  for (const auto& c : cases) {
    Pair p;
    ASSERT_TRUE(p.server->Write(c.text, 1s).has_value());
    (void)p.server->CloseWrite();
    ConnReader r(*p.client);
    auto resp = ReadResponse(r, Soon(), c.limits);
    ASSERT_FALSE(resp.has_value()) << c.text;
    EXPECT_EQ(resp.error().Message(), c.err) << c.text;
  }
}

TEST(Response, ContentLengthThatIsNotANumberReadsNoBody) {
  Pair p;
  ASSERT_TRUE(p.server->Write("RTSP/1.0 401 Unauthorized\r\nContent-Length: x12\r\n\r\n$", 1s));
  ConnReader r(*p.client);
  auto resp = ReadResponse(r, Soon());
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->Status, 401);
  EXPECT_EQ(*r.Peek(Soon()), '$');
}

TEST(Response, WaitsNoLongerThanTheDeadline) {
  Pair p;
  ASSERT_TRUE(p.server->Write("RTSP/1.0 200 OK\r\n", 1s));
  ConnReader r(*p.client);
  const auto start = base::Clock::now();
  auto resp = ReadResponse(r, start + 150ms);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().Is(base::net::ErrTimeout()));
  EXPECT_LT(base::Clock::now() - start, 2s);
}

TEST(Response, ServerPorts) {
  struct Case {
    std::string transport;
    std::optional<std::pair<int, int>> want;
  } cases[] = {
      {"RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971", {{6970, 6971}}},
      {"RTP/AVP;unicast; server_port=7000 ;ssrc=1", {{7000, 0}}},
      {"RTP/AVP;Server_Port=7000-7001", std::nullopt},
      {"RTP/AVP;server_port=x", std::nullopt},
      {"RTP/AVP/TCP;interleaved=0-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseServerPorts(c.transport);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.transport;
    if (got) {
      EXPECT_EQ(std::make_pair(got->lo, got->hi), *c.want) << c.transport;
    }
  }
}

}  // namespace
}  // namespace tavix::rtsp
