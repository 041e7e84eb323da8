// RTPTunnel: the proxy's RTP tunnel for one local port (the key port), kept in the RTPTunnels
// table (rtp_tunnels.h), which also runs its tasks.
//
// A tunnel owns a local UDP socket on which media (RTP or RTCP) arrives. It asks the relay for a
// tunnel with REQUEST_TUNNEL and keeps up to 1000 datagrams until the relay opens a UDP-forward
// tunnel (type 5) for its port; from then on it sends each datagram as tunnel data, keeps a copy
// in its retransmission cache, copies it to the recording and detection feeds, answers the
// relay's "NCK!" requests from the cache through its pacer, and writes any other data from the
// relay to the drone's host at the key port.
//
// The API the video sources use (methods of RTPTunnels):
//   request(port)                                 bind the port here and register a tunnel
//   requestWithListener(parent, port, socket[, only])
//                                                 register a tunnel on a socket bound by the
//                                                 caller, ended with `parent`
//   has(port), get(port), markSink(port)
// A tunnel ends when its context ends (its parent ends, or the tunnel table removes it: idle
// sweep, REQUEST_TUNNEL_NACK, sink re-bind) or the session ends; its reader then drops it from
// the table when it is still the entry for its port, and closes the socket.
//
// Threads: per tunnel one reader task and, once connected, a pacer task, both owned by the
// session's tasks (the relay's registration shares the session's registration task). The relay's
// datagrams for the tunnel are handled on the session's read task. Counters and flags are atomics
// read by the status and the idle sweep; `BufferMu` guards the pre-ready buffer; the relay wiring
// is one atomic reference, written before `Ready` is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/mutex.h"
#include "base/net.h"
#include "proxyrun/nack_pacer.h"
#include "rtpcache/buffer.h"

namespace tavix::proxyrun {

// The senders a tunnel's reader accepts: datagrams from the same host as `addr` (and, with
// `matchPort`, the same port); others are dropped and counted.
struct RTPSourceFilter {
  base::net::Addr addr;
  bool matchPort = false;
  bool Accepts(const base::net::Addr& from) const {
    return matchPort ? from == addr : from.SameHost(addr);
  }
};

// Most datagrams held while the relay has not opened the tunnel.
inline constexpr size_t kRTPPreReadyMax = 1000;
// The receive buffer asked for on a local RTP listener the tunnels bind themselves, the datagrams
// one receive call takes when they have queued up, and the largest datagram taken whole.
inline constexpr int kMediaReadBuffer = 8 << 20;
inline constexpr size_t kMediaReadBatch = 16;
inline constexpr size_t kMaxDatagram = 65535;
// Packets per SSRC in the retransmission cache.
inline constexpr size_t kRTPNackCacheSize = 1024;

struct RTPTunnel {
  explicit RTPTunnel(pacerOptions pacer = defaultPacerOptions()) : NackPacer(std::move(pacer)) {}

  int Port = 0;                                    // key port
  uint16_t RequestID = 0;                          // id sent in REQUEST_TUNNEL
  std::shared_ptr<base::net::UDPSocket> Listener;  // local socket the media arrives on
  std::optional<RTPSourceFilter> only;             // set before the reader starts

  // The relay tunnel this one sends on; unset until connected, re-pointed by a later connect.
  struct Wiring {
    uint16_t tunnelID = 0;
  };
  std::atomic<std::shared_ptr<const Wiring>> wiring;
  std::atomic<bool> Ready{false};  // connected: send, don't buffer

  base::Mutex BufferMu;  // guards Buffer and, with it, the change of Ready
  std::vector<base::Bytes> Buffer TAVIX_GUARDED_BY(BufferMu);  // pre-ready copies, oldest first

  base::Context ctx;
  base::CancelFunc cancel;

  rtpcache::Buffer NackCache{kRTPNackCacheSize};
  nackPacer NackPacer;
  std::atomic<uint64_t> Retransmits{0};       // resends written to the relay without error
  std::atomic<uint64_t> NackEvicted{0};       // requested packets the cache did not hold
  std::atomic<uint64_t> NackReceived{0};      // NCK! packets received
  std::atomic<uint64_t> NackSeqsReceived{0};  // sequence numbers they asked for
  std::atomic<uint64_t> EchoDropped{0};       // datagrams dropped as echoes of our own
  std::atomic<uint64_t> SourceDropped{0};     // datagrams from senders `only` refuses
  std::atomic<bool> RegObserved{false};       // the relay has sent on this tunnel

  std::atomic<int64_t> LastPacketAt{0};  // Unix ns of the last accepted datagram; 0 = none
  std::atomic<uint64_t> Packets{0};      // datagrams accepted from the local side
  int64_t CreatedAt = 0;                 // Unix ns at creation
  std::atomic<bool> sink{false};         // belongs to the RTP sink; the idle sweep skips it

  // Cancels the tunnel and closes its listener. Idempotent.
  void end() {
    if (cancel) cancel();
    if (Listener) Listener->Close();
  }
};

}  // namespace tavix::proxyrun
