#include "simulator/rtsp_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "clilog/clilog.h"
#include "simulator/h264_packetizer.h"
#include "simulator/rtsp_client_test.h"

namespace tavix::simulator {
namespace {

using namespace std::chrono_literals;
using testing::RTSPTestClient;

// A server on a loopback port with its accept loop running until the test ends.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { stop(); }

  void start(RequestLimits limits, RTSPServer::Timings timings = {}) {
    auto s = RTSPServer::NewRTSPServer("127.0.0.1:0", timings, limits);
    ASSERT_TRUE(s) << s.error().Message();
    server_ = std::move(*s);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    acceptTask_ = std::jthread([this, ctx = ctx] { server_->Start(ctx); });
  }
  void stop() {
    if (feeder_.joinable()) {
      feeder_.request_stop();
      feeder_.join();
    }
    if (cancel_) cancel_();
    if (acceptTask_.joinable()) acceptTask_.join();
    server_.reset();
  }

  // Sends one unit of `size` bytes (an IDR slice) with the given presentation time.
  void sendUnit(size_t size, uint64_t pts = 0, uint8_t header = 0x65) {
    std::vector<uint8_t> unit(size, 0xAB);
    unit[0] = header;
    server_->SendNAL(unit, pts);
  }

  // Feeds units of `size` bytes every 2 ms from a task of its own, as the camera would, until
  // the test ends. Tests that feed must not call sendUnit themselves.
  // `headers` is the cycle of first bytes the units carry (IDR slices by default).
  void startFeeder(size_t size, std::vector<uint8_t> headers = {0x65}) {
    feeder_ = std::jthread([this, size, headers](std::stop_token stop) {
      uint64_t pts = 0;
      for (size_t i = 0; !stop.stop_requested(); ++i) {
        sendUnit(size, pts, headers[i % headers.size()]);
        pts += 40'000;  // 3600 ticks of the 90 kHz clock exactly, whichever unit comes first
        std::this_thread::sleep_for(2ms);
      }
    });
  }

  clilog::Capture log_;
  std::unique_ptr<RTSPServer> server_;
  base::CancelFunc cancel_;
  std::jthread acceptTask_;
  std::jthread feeder_;
};

uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
// The Session header's value as the number it names.
uint32_t sessionID(const rtsp::Response& r) {
  return static_cast<uint32_t>(std::stoul(r.Get("session"), nullptr, 16));
}

TEST_F(ServerTest, OptionsDescribeAndUnknownMethods) {
  RTSPTestClient c(server_->Addr());
  auto opt = c.Request("OPTIONS");
  ASSERT_TRUE(opt) << opt.error().Message();
  EXPECT_EQ(opt->Status, 200);
  EXPECT_EQ(opt->Get("cseq"), "1");
  EXPECT_EQ(opt->Get("public"), "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN");

  auto desc = c.Request("DESCRIBE", "Accept: application/sdp\r\n");
  ASSERT_TRUE(desc) << desc.error().Message();
  EXPECT_EQ(desc->Get("content-type"), "application/sdp");
  EXPECT_EQ(desc->Get("content-length"), "174");
  EXPECT_EQ(desc->Body, sdp);
  EXPECT_EQ(sdp.size(), 174u);

  // Methods are matched exactly; the session goes on after a 501.
  for (const char* m : {"options", "GET_PARAMETER", "ANNOUNCE"}) {
    auto r = c.Request(m);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Status, 501) << m;
  }
  c.Send("OPTIONS * RTSP/1.0\r\n\r\n");
  auto noCSeq = rtsp::ReadResponse(c.reader(), testing::soon());
  ASSERT_TRUE(noCSeq);
  EXPECT_EQ(noCSeq->Status, 200);
  EXPECT_EQ(noCSeq->Get("cseq"), "");
}

TEST_F(ServerTest, UDPSetupSendsRTPToTheClientPort) {
  auto rtp = base::net::UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(rtp);
  const uint16_t port = (*rtp)->LocalAddr().Port();
  RTSPTestClient c(server_->Addr());
  auto setup = c.Request(
      "SETUP", fmt::format("Transport: RTP/AVP;unicast;client_port={}-{}\r\n", port, port + 1));
  ASSERT_TRUE(setup) << setup.error().Message();
  ASSERT_EQ(setup->Status, 200);
  const std::string transport = setup->Get("transport");
  EXPECT_TRUE(transport.starts_with(
      fmt::format("RTP/AVP;unicast;client_port={}-{};server_port=", port, port + 1)))
      << transport;
  EXPECT_TRUE(
      log_.Contains(fmt::format("simulator/rtsp: UDP transport — RTP → 127.0.0.1:{}", port)));

  // Nothing before PLAY.
  sendUnit(1401);
  std::vector<uint8_t> buf(2048);
  EXPECT_FALSE((*rtp)->Recv(buf, 200ms));

  auto play = c.Request("PLAY", "Session: " + setup->Get("session") + "\r\n");
  ASSERT_TRUE(play);
  EXPECT_EQ(play->Get("session"), setup->Get("session"));
  EXPECT_EQ(play->Get("range"), "npt=0.000-");
  EXPECT_EQ(play->Get("rtp-info"), "url=rtsp://127.0.0.1/stream;seq=0;rtptime=0");

  startFeeder(100);
  base::net::Addr from;
  ASSERT_TRUE((*rtp)->RecvFrom(buf, from, 10s));
  const uint16_t serverPort =
      static_cast<uint16_t>(std::stoi(transport.substr(transport.rfind('=') + 1)));
  EXPECT_EQ(from.Port(), serverPort);
  EXPECT_EQ(u32(&buf[8]), sessionID(*setup));
}

TEST_F(ServerTest, PlayWithoutSetupStreamsInterleaved) {
  RTSPTestClient c(server_->Addr());
  auto play = c.Request("PLAY");
  ASSERT_TRUE(play);
  ASSERT_EQ(play->Status, 200);
  startFeeder(1400);
  auto f = c.ReadFrame();
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(std::vector<uint8_t>(f->header, f->header + 4),
            (std::vector<uint8_t>{0x24, 0x00, 0x05, 0x84}));
  ASSERT_EQ(f->packet.size(), 1412u);
  EXPECT_EQ(f->packet[1], 0x80 | 96);        // one packet per unit: the marker ends it
  EXPECT_EQ(u32(&f->packet[4]) % 3600, 0u);  // pts steps of 40,000 µs are 3600 ticks
  auto g = c.ReadFrame();
  ASSERT_TRUE(g);
  EXPECT_EQ(static_cast<uint16_t>(g->packet[2] << 8 | g->packet[3]),
            static_cast<uint16_t>((f->packet[2] << 8 | f->packet[3]) + 1));
  EXPECT_EQ(u32(&g->packet[4]) - u32(&f->packet[4]), 3600u);
  EXPECT_EQ(u32(&f->packet[8]), sessionID(*play));
}

TEST_F(ServerTest, StreamStartsAtAParameterSetOrIDR) {
  struct Case {
    std::vector<uint8_t> headers;
    uint8_t first;
  };
  const Case cases[] = {
      {{0x41, 0x41, 0x41, 0x67, 0x68, 0x65, 0x41}, 0x67},  // SPS
      {{0x41, 0x41, 0x41, 0x41, 0x65}, 0x65},              // IDR without parameter sets
  };
  for (const Case& c : cases) {
    stop();
    start({});
    RTSPTestClient client(server_->Addr());
    ASSERT_TRUE(client.Request("PLAY"));
    startFeeder(100, c.headers);
    auto f = client.ReadFrame();
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(f->packet[rtpHeaderSize], c.first);
  }
}

TEST_F(ServerTest, SetupAnswersInterleavedWithoutAClientPort) {
  RTSPTestClient c(server_->Addr());
  for (const char* extra : {"", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
                            "Transport: RTP/AVP;unicast;client_port=5000\r\n"}) {
    auto r = c.Request("SETUP", extra);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Get("transport"), "RTP/AVP/TCP;unicast;interleaved=0-1") << extra;
    EXPECT_EQ(r->Get("session").size(), 10u);
  }
}

TEST_F(ServerTest, TeardownAnswersAndCloses) {
  RTSPTestClient c(server_->Addr());
  auto r = c.Request("TEARDOWN");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 200);
  EXPECT_TRUE(r->Get("session").starts_with("0x"));
  auto more = c.reader().Peek(testing::soon());
  ASSERT_FALSE(more);
  EXPECT_TRUE(more.error().Is(base::net::ErrEOF())) << more.error().Message();
  EXPECT_TRUE(log_.WaitFor("simulator/rtsp: handle TEARDOWN: EOF", 5000));
}

TEST_F(ServerTest, NewClientReplacesThePreviousOne) {
  RTSPTestClient first(server_->Addr());
  auto play1 = first.Request("PLAY");
  ASSERT_TRUE(play1);
  RTSPTestClient second(server_->Addr());
  // The first connection is closed once the server has taken the second.
  auto gone = first.reader().Peek(testing::soon());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(base::net::ErrEOF())) << gone.error().Message();

  startFeeder(200);
  auto opt = second.Request("OPTIONS");
  ASSERT_TRUE(opt);
  // No video before the second client's own PLAY: the next thing it reads is its PLAY answer.
  std::this_thread::sleep_for(20ms);
  auto play2 = second.Request("PLAY");
  ASSERT_TRUE(play2) << play2.error().Message();
  EXPECT_EQ(play2->Status, 200);
  EXPECT_NE(play2->Get("session"), play1->Get("session"));
  auto f = second.ReadFrame();
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(u32(&f->packet[8]), sessionID(*play2));
}

TEST_F(ServerTest, OversizedRequestsAreAnsweredAndDropped) {
  stop();
  start({.maxLine = 256, .maxHeaders = 8, .maxBody = 1024});
  struct Case {
    std::string raw;
    int status;
  };
  const Case cases[] = {
      {"OPTIONS rtsp://h/" + std::string(300, 'a') + " RTSP/1.0\r\n\r\n", 400},
      {"OPTIONS rtsp://h/ RTSP/1.0\r\n" + std::string(300, 'h') + "\r\n\r\n", 400},
      {"OPTIONS rtsp://h/ RTSP/1.0\r\n" +
           [] {
             std::string h;
             for (int i = 0; i < 9; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h;
           }() +
           "\r\n",
       400},
      // The body that follows is still coming in when the answer goes out.
      {"SET_PARAMETER rtsp://h/ RTSP/1.0\r\nContent-Length: 300000\r\n\r\n" +
           std::string(300000, 'b'),
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    RTSPTestClient client(server_->Addr());
    client.Send(c.raw);
    auto r = rtsp::ReadResponse(client.reader(), testing::soon());
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Status, c.status);
    auto more = client.reader().Peek(testing::soon());
    EXPECT_FALSE(more);
  }
}

TEST_F(ServerTest, MalformedRequestLineEndsTheSessionSilently) {
  RTSPTestClient c(server_->Addr());
  c.Send("HELLO\r\n\r\n");
  auto r = c.reader().Peek(testing::soon());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::net::ErrEOF()));
  EXPECT_TRUE(log_.WaitFor(R"(simulator/rtsp: read req: malformed request line: "HELLO")", 5000));
}

// A player that stops reading must not hold up the feeder for longer than the write time-out.
TEST_F(ServerTest, StalledInterleavedClientIsDropped) {
  stop();
  start({}, {.writeTimeout = 200ms});
  RTSPTestClient c(server_->Addr());
  auto play = c.Request("PLAY");
  ASSERT_TRUE(play);
  // Far more than the socket buffers hold; once dropped, each call returns at once.
  for (int i = 0; i < 3000; ++i) sendUnit(13'599);
  // The client sees end of stream after what was buffered.
  base::Status end;
  for (int i = 0; i < 100'000 && end; ++i) {
    auto f = c.ReadFrame();
    if (!f) end = base::Fail(f.error());
  }
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(base::net::ErrEOF())) << end.error().Message();
}

TEST(RTSPServer, ListenFailureNamesTheAddress) {
  auto first = RTSPServer::NewRTSPServer("127.0.0.1:0");
  ASSERT_TRUE(first);
  const std::string addr = (*first)->Addr();
  auto second = RTSPServer::NewRTSPServer(addr);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Message().starts_with("rtsp listen " + addr + ": "))
      << second.error().Message();
}

TEST(RTSPServer, StartReturnsWhenTheContextEnds) {
  auto s = RTSPServer::NewRTSPServer("127.0.0.1:0");
  ASSERT_TRUE(s);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  RTSPTestClient c((*s)->Addr());
  std::jthread accept([&, ctx = ctx] { (*s)->Start(ctx); });
  ASSERT_TRUE(c.Request("OPTIONS"));
  cancel();
  accept.join();
  // The client went with the server's tasks.
  EXPECT_FALSE(c.reader().Peek(testing::soon()));
}

TEST(RTSPServer, DefaultTimings) { EXPECT_EQ(RTSPServer::Timings{}.writeTimeout, 5000ms); }

}  // namespace
}  // namespace tavix::simulator
