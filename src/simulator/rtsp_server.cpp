#include "simulator/rtsp_server.h"

#include <atomic>
#include <random>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "rtsp/conn_reader.h"
#include "simulator/h264_packetizer.h"

namespace tavix::simulator {

const std::string_view sdp =
    "v=0\r\n"
    "o=- 0 0 IN IP4 127.0.0.1\r\n"
    "s=tavix-simulate\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1\r\n"
    "a=control:streamid=0\r\n";

namespace {

constexpr size_t kWriterSize = 64 * 1024;
constexpr size_t kReaderSize = 4096;

// SSRC and first sequence number only need to differ between sessions, not to be secret.
uint32_t randomU32() {
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return static_cast<uint32_t>(gen());
}

}  // namespace

struct RTSPServer::clientSession {
  explicit clientSession(std::unique_ptr<base::net::TCPConn> c)
      : conn(std::move(c)), ssrc(randomU32()), seq(static_cast<uint16_t>(randomU32())) {
    bw.reserve(kWriterSize);
  }

  const std::unique_ptr<base::net::TCPConn> conn;
  const uint32_t ssrc;
  // Only the feeder (SendNAL) touches these once the session exists.
  uint16_t seq;
  bool keyReached = false;  // a parameter set or IDR picture has gone out
  std::atomic<bool> playActive{false};

  std::mutex writeMu;  // guards the fields below and keeps each response and unit whole
  std::string bw;
  bool udp = false;
  std::unique_ptr<base::net::UDPSocket> udpConn;
  base::net::Addr rtpDst;
};

base::Result<std::unique_ptr<RTSPServer>> RTSPServer::NewRTSPServer(std::string_view listenAddr,
                                                                    Timings timings,
                                                                    RequestLimits limits) {
  auto l = base::net::TCPListener::Listen(listenAddr);
  if (!l) return base::FailWrap(fmt::format("rtsp listen {}", listenAddr), l.error());
  return std::unique_ptr<RTSPServer>(new RTSPServer(std::move(*l), timings, limits));
}

RTSPServer::RTSPServer(std::unique_ptr<base::net::TCPListener> listener, Timings timings,
                       RequestLimits limits)
    : listener_(std::move(listener)),
      addr_(listener_->LocalAddr().ToString()),
      timings_(timings),
      limits_(limits) {}

RTSPServer::~RTSPServer() {
  listener_->Close();
  dropClient();
}

void RTSPServer::dropClient() {
  std::shared_ptr<clientSession> last;
  {
    base::MutexLock lock(mu_);
    last = std::move(client_);
  }
  if (last) last->conn->Close();
  if (serveTask_.joinable()) serveTask_.join();
}

void RTSPServer::Start(const base::Context& ctx) {
  // The listener is the only thing the accept loop waits on; closing it is the loop's end.
  std::stop_callback watcher(ctx.StopToken(), [this] { listener_->Close(); });
  for (;;) {
    auto conn = listener_->Accept(base::Duration::max());
    if (!conn) {
      if (!ctx.Done()) clilog::Printf("simulator/rtsp: accept: {}", conn.error().Message());
      break;
    }
    auto s = std::make_shared<clientSession>(std::move(*conn));
    std::shared_ptr<clientSession> previous;
    {
      base::MutexLock lock(mu_);
      previous = std::exchange(client_, s);
    }
    // The previous request loop fails its read and cleans up; it is joined before the next
    // one takes its place.
    if (previous) previous->conn->Close();
    if (serveTask_.joinable()) serveTask_.join();
    serveTask_ = std::jthread([this, ctx, s] { serve(ctx, s); });
  }
  listener_->Close();
  dropClient();
}

void RTSPServer::serve(const base::Context& ctx, std::shared_ptr<clientSession> s) {
  rtsp::ConnReader reader(*s->conn, kReaderSize);
  for (;;) {
    auto req = readRTSPRequest(reader, limits_, base::Clock::time_point::max());
    if (!req) {
      const base::Error& err = req.error();
      if (const auto* tooBig = err.As<RequestTooBig>()) {
        (void)writeStatus(*s, "", tooBig->status);
      }
      if (!err.Is(base::net::ErrEOF()) && !ctx.Done()) {
        clilog::Printf("simulator/rtsp: read req: {}", err.Message());
      }
      break;
    }
    if (auto st = handle(*s, *req); !st) {
      clilog::Printf("simulator/rtsp: handle {}: {}", req->method, st.error().Message());
      break;
    }
  }
  s->conn->Close();
  {
    std::lock_guard lock(s->writeMu);
    if (s->udpConn) s->udpConn->Close();
  }
  base::MutexLock lock(mu_);
  if (client_ == s) client_.reset();
}

base::Status RTSPServer::handle(clientSession& s, const rtspRequest& req) {
  const std::string session = "Session: 0x" + fmt::format("{:08x}", s.ssrc);
  const std::string& m = req.method;
  if (m == "OPTIONS") {
    return writeResponse(s, req.cseq, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
  }
  if (m == "DESCRIBE") return writeResponseWithBody(s, req.cseq, "application/sdp", sdp);
  if (m == "SETUP") {
    auto it = req.headers.find("transport");
    const auto clientPort = parseClientRTPPort(it == req.headers.end() ? "" : it->second);
    if (!clientPort) {
      return writeResponse(s, req.cseq,
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + session + "\r\n");
    }
    uint16_t serverPort = 0;
    if (auto st = setupUDP(s, *clientPort, serverPort); !st) {
      clilog::Printf("simulator/rtsp: setupUDP: {}", st.error().Message());
      return writeStatus(s, req.cseq, "461 Unsupported Transport");
    }
    return writeResponse(
        s, req.cseq,
        fmt::format("Transport: RTP/AVP;unicast;client_port={}-{};server_port={}-{}\r\n{}\r\n",
                    *clientPort, *clientPort + 1, serverPort, serverPort + 1, session));
  }
  if (m == "PLAY") {
    auto st =
        writeResponse(s, req.cseq,
                      fmt::format("{}\r\nRange: npt=0.000-\r\nRTP-Info: url={};seq=0;rtptime=0\r\n",
                                  session, req.url));
    if (st) {
      base::MutexLock lock(mu_);
      s.playActive = true;
    }
    return st;
  }
  if (m == "TEARDOWN") {
    if (auto st = writeResponse(s, req.cseq, session + "\r\n"); !st) return st;
    return base::Fail(base::net::ErrEOF());
  }
  return writeStatus(s, req.cseq, "501 Not Implemented");
}

base::Status RTSPServer::setupUDP(clientSession& s, uint16_t clientPort, uint16_t& serverPort) {
  const base::net::Addr peer = s.conn->RemoteAddr();
  if (!peer.Valid()) return base::Fail("split peer addr: no peer address");
  auto dst = base::net::Addr::FromIPPort(peer.IP(), clientPort);
  if (!dst) return base::Fail(fmt::format("unparseable peer IP {}", base::Quote(peer.IP())));
  // Bound to the address the client reached us on rather than to every interface: the socket
  // only sends, and need not be open anywhere else.
  auto sock = base::net::UDPSocket::Bind(s.conn->LocalAddr().WithPort(0));
  if (!sock) return base::FailWrap("bind rtp socket", sock.error());
  serverPort = (*sock)->LocalAddr().Port();
  {
    std::lock_guard lock(s.writeMu);
    if (s.udpConn) s.udpConn->Close();
    s.udp = true;
    s.udpConn = std::move(*sock);
    s.rtpDst = *dst;
  }
  clilog::Printf("simulator/rtsp: UDP transport — RTP → {} from :{}", dst->ToString(), serverPort);
  return {};
}

base::Status RTSPServer::flush(clientSession& s) {
  auto st = s.conn->Write(s.bw, timings_.writeTimeout);
  s.bw.clear();
  return st;
}

base::Status RTSPServer::writeResponse(clientSession& s, std::string_view cseq,
                                       std::string_view extra) {
  std::lock_guard lock(s.writeMu);
  s.bw += fmt::format("RTSP/1.0 200 OK\r\nCSeq: {}\r\n{}\r\n", cseq, extra);
  return flush(s);
}

base::Status RTSPServer::writeStatus(clientSession& s, std::string_view cseq,
                                     std::string_view status) {
  std::lock_guard lock(s.writeMu);
  s.bw += fmt::format("RTSP/1.0 {}\r\nCSeq: {}\r\n\r\n", status, cseq);
  return flush(s);
}

base::Status RTSPServer::writeResponseWithBody(clientSession& s, std::string_view cseq,
                                               std::string_view contentType,
                                               std::string_view body) {
  std::lock_guard lock(s.writeMu);
  s.bw +=
      fmt::format("RTSP/1.0 200 OK\r\nCSeq: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}",
                  cseq, contentType, body.size(), body);
  return flush(s);
}

void RTSPServer::SendNAL(std::span<const uint8_t> nal, uint64_t ptsMicros) {
  std::shared_ptr<clientSession> s;
  {
    base::MutexLock lock(mu_);
    s = client_;
  }
  if (!s || !s->playActive || nal.empty()) return;
  // Pictures before the first parameter set or IDR picture cannot be decoded: a player that
  // joins in the middle of a group starts at the next one instead of reporting errors.
  if (!s->keyReached) {
    const int type = nal[0] & 0x1F;
    if (type != 5 && type != 7) return;
    s->keyReached = true;
  }
  const auto packets = packetizeNAL(nal, rtpTimestamp(ptsMicros), s->seq, s->ssrc);

  std::lock_guard lock(s->writeMu);
  if (s->udp) {
    if (!s->udpConn || !s->rtpDst.Valid()) return;
    for (const RTPPacket& p : packets) (void)s->udpConn->SendTo(p, s->rtpDst);
    return;
  }
  bool ok = true;
  for (const RTPPacket& p : packets) {
    if (s->bw.size() + 4 + p.size() > kWriterSize) ok = ok && flush(*s).has_value();
    uint8_t head[4] = {'$', 0};  // channel 0, then the packet's length
    base::StoreBE<uint16_t>(head, 2, static_cast<uint16_t>(p.size()));
    s->bw.append(reinterpret_cast<const char*>(head), sizeof head);
    s->bw.append(p.begin(), p.end());
  }
  // A unit cut short leaves the interleaved stream out of step for good, and a client that has
  // stopped reading would hold up the feeder: either way this client is done.
  ok = ok && flush(*s).has_value();
  if (!ok) s->conn->Close();
}

}  // namespace tavix::simulator
