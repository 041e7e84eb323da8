// Peers for the RTSP tunnel tests: the relay with a TCP tunnel port, a station dialling that port
// as the client endpoint would, a scripted drone RTSP server, a recording tap in front of a real
// one, and the relay's delivery of RTP tunnel data to the station's UDP ports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "fixtures/relay/relay.h"
#include "fixtures/relay/rtp_requests.h"
#include "fixtures/relay/tcp_tunnel_port.h"
#include "proxyrun/video_support_test.h"
#include "rtsp/conn_reader.h"
#include "rtsp/response.h"

namespace tavix::proxyrun::testsupport {

namespace net = base::net;
using tavix::testing::Bytes;
using tavix::testing::kRoleClient;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;
using tavix::testing::RequestTunnelAnswerer;
using tavix::testing::TCPTunnelPort;
namespace wire = tavix::testing::wire;

inline Timings RTSPTimings() {
  Timings t = FastTimings();
  t.rtsp.tcpMuxRetryBase = 20ms;
  t.rtsp.tcpMuxRetryMax = 160ms;
  t.rtsp.rtspRetryDelays = {30ms, 60ms, 90ms, 120ms, 150ms};
  t.rtsp.productiveConnection = 300ms;
  t.rtsp.dialTimeout = 2s;
  t.rtsp.writeTimeout = 2s;
  return t;
}

// Reads until `pred` holds for what arrived, the peer ends or `timeout` passes.
inline std::string ReadUntil(net::TCPConn& conn,
                             const std::function<bool(const std::string&)>& pred,
                             std::chrono::milliseconds timeout = 3000ms) {
  std::string got;
  Bytes buf(8192);
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred(got) && std::chrono::steady_clock::now() < end) {
    auto n = conn.Read(buf, 50ms);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      break;
    }
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return got;
}

// A station's SETUP naming its RTP port pair.
inline std::string SetupFor(uint16_t port, int cseq = 3) {
  return fmt::format(
      "SETUP rtsp://station.example:8554/live/stream=0 RTSP/1.0\r\nCSeq: {}\r\n"
      "Transport: RTP/AVP;unicast;client_port={}-{}\r\n\r\n",
      cseq, port, port + 1);
}

inline std::function<bool(const std::string&)> Has(std::string needle) {
  return [needle](const std::string& s) { return s.find(needle) != std::string::npos; };
}

// A drone RTSP server whose answers the test scripts. Every request (headers up to the blank
// line; bodies are not expected) is recorded with its connection's number and handed to the
// script, whose reply is written back; `close` ends the connection after the reply.
class ScriptedDrone {
 public:
  struct Request {
    int conn = 0;  // 1 for the first connection
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  struct Reply {
    std::string bytes;
    bool close = false;
  };
  using Script = std::function<Reply(const Request&)>;

  explicit ScriptedDrone(Script script, bool closeOnAccept = false)
      : script_(std::move(script)), closeOnAccept_(closeOnAccept) {
    auto l = net::TCPListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
  }
  ~ScriptedDrone() {
    acceptor_.request_stop();
    listener_->Close();
    acceptor_.join();
    std::list<std::jthread> threads;
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) c->Close();
      threads.swap(threads_);
    }
    threads.clear();  // joined outside the lock the servers take
  }

  std::string Address() const { return listener_->LocalAddr().ToString(); }
  int Connections() const { return accepted_.load(); }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  bool WaitRequests(size_t n, std::chrono::milliseconds timeout = 3000ms) const {
    return WaitUntil([&] { return Requests().size() >= n; }, timeout);
  }
  // Closes every open connection (the drone restarts).
  void DropConnections() {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) c->Close();
  }

  // "RTSP/1.0 <status>" with CSeq echoed from the request and optional extra header lines.
  static std::string Answer(const std::string& request, const std::string& status,
                            const std::string& extra = "") {
    std::string cseq = "0";
    if (auto at = request.find("CSeq: "); at != std::string::npos) {
      cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
    }
    return "RTSP/1.0 " + status + "\r\nCSeq: " + cseq + "\r\n" + extra + "\r\n";
  }

 private:
  void acceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto c = listener_->Accept(50ms);
      if (!c) continue;
      const int index = ++accepted_;
      std::shared_ptr<net::TCPConn> conn(std::move(*c));
      if (closeOnAccept_) {
        conn->Close();
        std::lock_guard lock(mu_);
        conns_.push_back(conn);  // released with the drone, never under a reader
        continue;
      }
      std::lock_guard lock(mu_);
      conns_.push_back(conn);
      threads_.emplace_back([this, conn, index](std::stop_token st) { serve(st, *conn, index); });
    }
  }

  void serve(std::stop_token stop, net::TCPConn& conn, int index) {
    std::string pending;
    Bytes buf(8192);
    while (!stop.stop_requested()) {
      auto n = conn.Read(buf, 50ms);
      if (!n) {
        if (n.error().Is(net::ErrTimeout())) continue;
        return;
      }
      pending.append(reinterpret_cast<const char*>(buf.data()), *n);
      for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        Request r{index, pending.substr(0, end + 4), std::chrono::steady_clock::now()};
        pending.erase(0, end + 4);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(r);
        }
        Reply reply = script_(r);
        if (!reply.bytes.empty()) (void)conn.Write(reply.bytes, 2s);
        if (reply.close) {
          conn.Close();
          return;
        }
      }
    }
  }

  Script script_;
  const bool closeOnAccept_;
  std::unique_ptr<net::TCPListener> listener_;
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<net::TCPConn>> conns_;
  std::list<std::jthread> threads_;
  std::jthread acceptor_;
};

// A TCP splice that records both directions: each accepted connection is joined to the one
// `dialUpstream` makes. Stands for the station side in front of the relay's tunnel port, or for
// the wire in front of a real drone.
class TapProxy {
 public:
  using Dial = std::function<base::Result<std::unique_ptr<net::TCPConn>>()>;
  explicit TapProxy(Dial dial) : dial_(std::move(dial)) {
    auto l = net::TCPListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
  }
  ~TapProxy() {
    acceptor_.request_stop();
    listener_->Close();
    acceptor_.join();
    CloseAll();
    std::list<std::jthread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    threads.clear();  // joined outside the lock the pumps take
  }
  uint16_t Port() const { return listener_->LocalAddr().Port(); }
  std::string Address() const { return listener_->LocalAddr().ToString(); }
  int Connections() const { return accepted_.load(); }
  std::string Upstream() const {
    std::lock_guard lock(mu_);
    return up_;
  }
  std::string Downstream() const {
    std::lock_guard lock(mu_);
    return down_;
  }
  void CloseAll() {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) c->Close();
  }

 private:
  void acceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto c = listener_->Accept(50ms);
      if (!c) continue;
      ++accepted_;
      std::shared_ptr<net::TCPConn> in(std::move(*c));
      auto dialed = dial_();
      if (!dialed) {
        in->Close();
        std::lock_guard lock(mu_);
        conns_.push_back(in);
        continue;
      }
      std::shared_ptr<net::TCPConn> out(std::move(*dialed));
      std::lock_guard lock(mu_);
      conns_.push_back(in);
      conns_.push_back(out);
      threads_.emplace_back([this, in, out] { pump(*in, *out, up_); });
      threads_.emplace_back([this, in, out] { pump(*out, *in, down_); });
    }
  }
  void pump(net::TCPConn& from, net::TCPConn& to, std::string& record) {
    Bytes buf(32 * 1024);
    for (;;) {
      auto n = from.Read(buf, 50ms);
      if (!n) {
        if (n.error().Is(net::ErrTimeout())) continue;
        break;
      }
      {
        std::lock_guard lock(mu_);
        record.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      if (!to.Write(std::span<const uint8_t>(buf.data(), *n), 2s)) break;
    }
    from.Close();
    to.Close();
  }

  Dial dial_;
  std::unique_ptr<net::TCPListener> listener_;
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::string up_, down_;
  std::vector<std::shared_ptr<net::TCPConn>> conns_;
  std::list<std::jthread> threads_;
  std::jthread acceptor_;
};

// The relay's media path to the station: REQUEST_TUNNEL answered with a forward tunnel, and
// the data the proxy sends on such a tunnel written to 127.0.0.1 at the tunnel's station port (what
// the client endpoint does at the station's end).
class StationMedia {
 public:
  explicit StationMedia(Relay& relay) : relay_(relay), answerer_(relay) {
    sock_ = LoopbackUDP();
    relay.SetHook([this](const Message& m) { return handle(m); });
  }
  // The relay's reader calls the hook until it is replaced; SetHook waits for a call in progress.
  ~StationMedia() { relay_.SetHook(nullptr); }
  RequestTunnelAnswerer& answerer() { return answerer_; }
  uint64_t Delivered(uint16_t port) const {
    std::lock_guard lock(mu_);
    auto it = delivered_.find(port);
    return it == delivered_.end() ? 0 : it->second;
  }

 private:
  bool handle(const Message& m) {
    if (answerer_.Handle(m)) return true;
    if (!m.valid || m.role != kRoleProxy || m.type != wire::kTunnelData) return false;
    for (const auto& r : answerer_.Requests()) {
      auto id = answerer_.TunnelFor(r.port);
      if (!id || *id != m.tunnel_id) continue;
      auto to = net::Addr::FromIPPort("127.0.0.1", r.port);
      if (to) (void)sock_->SendTo(m.payload, *to);
      std::lock_guard lock(mu_);
      ++delivered_[r.port];
      return true;
    }
    return false;
  }

  Relay& relay_;
  RequestTunnelAnswerer answerer_;
  std::shared_ptr<net::UDPSocket> sock_;
  mutable std::mutex mu_;
  std::map<uint16_t, uint64_t> delivered_;
};

// A relay, its TCP tunnel port for tunnel `id`, the station's media path and a proxy whose
// "@rtsp" is `droneRTSP`; OpenRTSP() sends the OPEN_TUNNEL (type 3) for a target.
struct RTSPBench {
  explicit RTSPBench(const std::string& droneRTSP, const Timings& timings = RTSPTimings(),
                     uint8_t id = 7)
      : relay(StartRelay()), media(*relay), proxy(*relay, Config{}, droneRTSP, timings) {
    auto p = TCPTunnelPort::Start(relay->options(), id);
    EXPECT_TRUE(p.has_value());
    port = std::move(*p);
  }
  bool OpenRTSP(const std::string& target = "@rtsp") {
    return relay->OpenTunnel(kRoleProxy, {port->tunnel_id(), 3, port->Port(), 554, target}) &&
           relay->WaitMessage(
               [&](const Message& m) {
                 return m.valid && m.type == wire::kTunnelReady && m.payload.size() >= 2 &&
                        wire::U16(m.payload.data()) == port->tunnel_id();
               },
               3000ms) &&
           port->WaitAccepted(kRoleProxy, 1, 3000ms);
  }
  std::unique_ptr<net::TCPConn> Station() {
    auto c = port->DialAsClient();
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }

  std::unique_ptr<Relay> relay;
  StationMedia media;
  VideoProxy proxy;
  std::unique_ptr<TCPTunnelPort> port;
};

}  // namespace tavix::proxyrun::testsupport
