/*
 * Checks the request text and the exchange over a real loopback connection, with client and server
 * ends driven from one thread. This works because the sockets buffer small writes, so neither end
 * needs the other to be reading at that moment.
 */
#include "rtsp/client_conn.h"

#include <gtest/gtest.h>

namespace tavix::rtsp {
namespace {

using namespace std::chrono_literals;

TEST(FormatRequest, LinesInOrder) {
  EXPECT_EQ(FormatRequest("OPTIONS", "rtsp://h/s", 4),
            "OPTIONS rtsp://h/s RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  EXPECT_EQ(
      FormatRequest("PLAY", "rtsp://h/s", 3, {"Session: 0x1;timeout=60", "Range: npt=0-"}),
      "PLAY rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nSession: 0x1;timeout=60\r\nRange: npt=0-\r\n\r\n");
}

class ClientConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = base::net::TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    // Dial can finish before Accept is called, because the system completes the handshake for a
    // listening socket.
    auto c = base::net::TCPConn::Dial(base::Context::Background(), (*l)->LocalAddr(), 5s);
    ASSERT_TRUE(c);
    client_ = std::move(*c);
    auto s = (*l)->Accept(5s);
    ASSERT_TRUE(s);
    server_ = std::move(*s);
  }

  // The next request the server side received, up to its empty line.
  std::string received() {
    // This reader is local, so bytes it buffered behind the blank line are lost on return; call it
    // with just one request outstanding.
    ConnReader r(*server_);
    std::string req;
    while (!req.ends_with("\r\n\r\n")) {
      auto line = r.ReadLine(1024, base::Clock::now() + 5s);
      // Returning the error inside the text ends the loop and shows the cause in the failed
      // comparison.
      if (!line) return req + "<" + line.error().Message() + ">";
      req += *line;
    }
    return req;
  }

  std::unique_ptr<base::net::TCPConn> client_, server_;
};

TEST_F(ClientConnTest, CSeqRunsOnAndTheAnswerIsRead) {
  ClientConn c(*client_);
  for (int cseq = 1; cseq <= 2; ++cseq) {
    // The answer is written ahead of the request, since Request blocks this thread until it has
    // read one.
    ASSERT_TRUE(
        server_->Write(fmt::format("RTSP/1.0 404 Not Found\r\nCSeq: {}\r\n\r\n", cseq), 5s));
    auto resp = c.Request("DESCRIBE", "rtsp://h/s", {"Accept: application/sdp"}, 5s);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->StatusLine, "RTSP/1.0 404 Not Found");
    EXPECT_EQ(resp->Get("cseq"), std::to_string(cseq));
    EXPECT_EQ(received(),
              FormatRequest("DESCRIBE", "rtsp://h/s", cseq, {"Accept: application/sdp"}));
    EXPECT_EQ(c.LastCSeq(), cseq);
  }
}

TEST_F(ClientConnTest, Failures) {
  ClientConn c(*client_);
  // The peer's close does not stop the local write, so the failure appears while reading the
  // status line.
  server_->Close();
  auto resp = c.Request("SETUP", "rtsp://h/s", {}, 5s);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Message().starts_with("read status: ")) << resp.error().Message();

  client_->Close();
  resp = c.Request("PLAY", "rtsp://h/s", {}, 5s);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Message().starts_with("PLAY write: ")) << resp.error().Message();
  EXPECT_TRUE(resp.error().Is(base::net::ErrClosed()));
}

}  // namespace
}  // namespace tavix::rtsp
