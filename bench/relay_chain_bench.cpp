// Relay chain benchmark: packets from a sender through proxy -> test relay -> client to a
// receiver, all on loopback, beside a plain UDP forwarder chain of the same shape (three
// forwarders), measured in the same run.
//
// Reports, for each chain: packets delivered, packets per second, CPU time and heap allocations
// per packet of the proxy and the client (or the plain forwarders in their places), and the
// one-way latency the chain adds (median and p99, and the p99 of what arrived after a run's first
// 100 ms; every packet carries its send time); then the ratios. The allocations are counted over
// the measured runs only (the steady state: start-up and warm-up are behind it). Each chain is
// measured twice, in the order relay, plain, plain, relay, and both runs are pooled, so that
// neither chain always runs first.
//
//   tavix_relay_chain_bench [--packets N] [--rate PPS] [--size BYTES] [--tunnels N] [--mavlink]
// A rate of 0 sends as fast as the sender can: packets per second then shows the most a chain
// carries (and "delivered" what it lost on the way).
//
// --tunnels N runs N sessions side by side (each its own test relay, proxy and client, and its
// own plain chain), every one carrying --packets at --rate; the figures are their sums. An
// endpoint carries one RTP sink, so several tunnels are several endpoint pairs here.
// --mavlink sends MAVLink v2 frames (payload up to 255 bytes) from the drone's side through the
// proxy's MAVLink relay and the client's MAVLink tunnel to the ground station's address, instead
// of RTP through the video path.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "endpoint_procs.h"
#include "fixtures/media/relay_media.h"
#include "fixtures/media/rtp_packet.h"
#include "fixtures/relay/relay.h"

namespace tavix::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Params {
  int packets = 20000;  // per tunnel
  int rate = 5000;      // packets per second per tunnel; 0: as fast as possible
  int size = 1200;      // RTP (or MAVLink) payload bytes
  int tunnels = 1;
  bool mavlink = false;
};

// Where the send time sits in every packet: past the RTP header, inside the MAVLink payload.
constexpr size_t kStampOffset = 12;
constexpr uint16_t kMAVLinkTunnelID = 70;

uint16_t freeUDPPort() {
  auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
  return s ? (*s)->LocalAddr().Port() : 0;
}
uint16_t freeTCPPort() {
  auto l = base::net::TCPListener::Listen("127.0.0.1:0");
  return l ? (*l)->LocalAddr().Port() : 0;
}

int64_t nowNanos() { return Clock::now().time_since_epoch().count(); }

// A MAVLink v2 frame (message 33) around `payload`. The checksum is left zero: neither endpoint
// checks it on the way through.
std::vector<uint8_t> makeMAVLink(uint8_t seq, std::span<const uint8_t> payload) {
  const uint8_t header[] = {0xfd, static_cast<uint8_t>(payload.size()), 0, 0, seq, 1, 1, 33, 0, 0};
  std::vector<uint8_t> f(sizeof header + payload.size() + 2, 0);
  std::copy(std::begin(header), std::end(header), f.begin());
  std::copy(payload.begin(), payload.end(), f.begin() + sizeof header);
  return f;
}

std::vector<uint8_t> makePacket(const Params& p, int i, uint32_t ssrc, uint16_t seq,
                                std::span<const uint8_t> payload) {
  if (p.mavlink) return makeMAVLink(static_cast<uint8_t>(seq), payload);
  return testing::media::MakeRTP(seq, ssrc, static_cast<uint32_t>(i) * 3000u, 96, payload);
}

// One chain of the run: packets go in at `entryPort` and come out at `exit`.
struct Chain {
  uint16_t entryPort = 0;
  base::net::UDPSocket* exit = nullptr;
};

// How long after a run's start its latencies count as settled (see Result::settled).
constexpr auto kSettle = std::chrono::milliseconds(100);

struct Result {
  int delivered = 0;
  double seconds = 0;
  uint64_t cpuFirst = 0;           // proxies (or their plain stand-ins), ns
  uint64_t cpuLast = 0;            // clients (or their plain stand-ins), ns
  uint64_t allocsFirst = 0;        // heap allocations of the proxies (or their stand-ins)
  uint64_t allocsLast = 0;         // ... and of the clients
  std::vector<int64_t> latencies;  // ns
  // The same, without what arrived in the first kSettle of a run, when both chains start cold
  // and the first packets queue behind a slow start in either chain.
  std::vector<int64_t> settled;

  // Pools a second run of the same chains into this one.
  Result& operator+=(const Result& o) {
    delivered += o.delivered;
    seconds += o.seconds;
    cpuFirst += o.cpuFirst;
    cpuLast += o.cpuLast;
    allocsFirst += o.allocsFirst;
    allocsLast += o.allocsLast;
    latencies.insert(latencies.end(), o.latencies.begin(), o.latencies.end());
    settled.insert(settled.end(), o.settled.begin(), o.settled.end());
    return *this;
  }
};

uint64_t cpuOf(const std::vector<const EndpointProcess*>& procs) {
  uint64_t ns = 0;
  for (const auto* proc : procs) ns += proc->CPUTimeNanos();
  return ns;
}

uint64_t allocationsOf(const std::vector<const EndpointProcess*>& procs) {
  uint64_t n = 0;
  for (const auto* proc : procs) n += proc->Allocations();
  return n;
}

// Sends `p.packets` packets into every chain at a fixed rate, each chain from its own thread,
// and receives them at the chains' exits.
Result runChains(const Params& p, const std::vector<Chain>& chains,
                 const std::vector<const EndpointProcess*>& first,
                 const std::vector<const EndpointProcess*>& last, uint32_t ssrc,
                 uint16_t firstSeq) {
  struct perChain {
    int delivered = 0;
    Clock::time_point lastArrival;
    std::vector<int64_t> latencies;
    std::vector<int64_t> settled;
  };
  std::vector<perChain> per(chains.size());
  std::atomic<int> sending{static_cast<int>(chains.size())};
  const uint64_t cpu0First = cpuOf(first), cpu0Last = cpuOf(last);
  const uint64_t allocs0First = allocationsOf(first), allocs0Last = allocationsOf(last);
  const auto t0 = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (size_t c = 0; c < chains.size(); ++c) {
      per[c].latencies.reserve(static_cast<size_t>(p.packets));
      per[c].settled.reserve(static_cast<size_t>(p.packets));
      threads.emplace_back([&, c] {
        perChain& r = per[c];
        std::vector<uint8_t> buf(65536);
        auto idleSince = Clock::now();
        while (r.delivered < p.packets) {
          auto n = chains[c].exit->Recv(buf, 100ms);
          if (!n) {
            // Done once the senders have finished and nothing came for a while.
            if (sending.load() == 0 && Clock::now() - idleSince > 2s) break;
            continue;
          }
          idleSince = r.lastArrival = Clock::now();
          if (*n < kStampOffset + 8) continue;
          int64_t sent;
          std::memcpy(&sent, &buf[kStampOffset], sizeof(sent));
          r.latencies.push_back(nowNanos() - sent);
          if (r.lastArrival - t0 >= kSettle) r.settled.push_back(r.latencies.back());
          ++r.delivered;
        }
      });
      threads.emplace_back([&, c] {
        auto sock = base::net::UDPSocket::Bind("127.0.0.1:0");
        auto to = base::net::Addr::FromIPPort("127.0.0.1", chains[c].entryPort);
        if (sock && to) {
          const auto gap = p.rate > 0 ? std::chrono::nanoseconds(1'000'000'000LL / p.rate)
                                      : std::chrono::nanoseconds(0);
          std::vector<uint8_t> payload(static_cast<size_t>(p.size), 0x5a);
          const size_t stampAt = p.mavlink ? kStampOffset - 10 : 0;  // past the frame header
          for (int i = 0; i < p.packets; ++i) {
            const auto due = t0 + gap * i;
            while (Clock::now() < due) {
              if (due - Clock::now() > 200us) std::this_thread::sleep_for(100us);
            }
            const int64_t stamp = nowNanos();
            std::memcpy(payload.data() + stampAt, &stamp, sizeof(stamp));
            const auto seq = static_cast<uint16_t>(firstSeq + i);
            (void)(*sock)->SendTo(makePacket(p, i, ssrc + static_cast<uint32_t>(c), seq, payload),
                                  *to);
          }
        }
        sending.fetch_sub(1);
      });
    }
  }
  Result r;
  Clock::time_point lastArrival = t0;
  for (auto& c : per) {
    r.delivered += c.delivered;
    lastArrival = std::max(lastArrival, c.lastArrival);
    r.latencies.insert(r.latencies.end(), c.latencies.begin(), c.latencies.end());
    r.settled.insert(r.settled.end(), c.settled.begin(), c.settled.end());
  }
  // The last packet's arrival ends the measured span (the idle wait is not part of it).
  r.seconds = std::chrono::duration<double>(lastArrival - t0).count();
  r.cpuFirst = cpuOf(first) - cpu0First;
  r.cpuLast = cpuOf(last) - cpu0Last;
  r.allocsFirst = allocationsOf(first) - allocs0First;
  r.allocsLast = allocationsOf(last) - allocs0Last;
  return r;
}

int64_t percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  return v[i];
}

// Waits until a probe packet crosses the chain (tunnels open, registrations bound).
bool warmUp(const Params& p, const Chain& chain, uint32_t ssrc) {
  auto sock = base::net::UDPSocket::Bind("127.0.0.1:0");
  auto to = base::net::Addr::FromIPPort("127.0.0.1", chain.entryPort);
  if (!sock || !to) return false;
  std::vector<uint8_t> buf(65536);
  std::vector<uint8_t> payload(kStampOffset + 8, 0);
  const auto end = Clock::now() + 15s;
  for (uint16_t seq = 1; Clock::now() < end; ++seq) {
    (void)(*sock)->SendTo(makePacket(p, seq, ssrc, seq, payload), *to);
    if (chain.exit->Recv(buf, 200ms)) {
      // Drain what the proxy buffered before the tunnel was ready.
      while (chain.exit->Recv(buf, 300ms)) {
      }
      return true;
    }
  }
  return false;
}

void report(const Params& p, const Result& tavix, const Result& plain) {
  const auto perPacketUs = [](uint64_t ns, int n) {
    return n > 0 ? static_cast<double>(ns) / n / 1000.0 : 0.0;
  };
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double pps1 = tavix.seconds > 0 ? tavix.delivered / tavix.seconds : 0;
  const double pps2 = plain.seconds > 0 ? plain.delivered / plain.seconds : 0;
  const double proxy1 = perPacketUs(tavix.cpuFirst, tavix.delivered);
  const double proxy2 = perPacketUs(plain.cpuFirst, plain.delivered);
  const double client1 = perPacketUs(tavix.cpuLast, tavix.delivered);
  const double client2 = perPacketUs(plain.cpuLast, plain.delivered);
  const double med1 = percentile(tavix.latencies, 0.5) / 1000.0;
  const double med2 = percentile(plain.latencies, 0.5) / 1000.0;
  const double p991 = percentile(tavix.latencies, 0.99) / 1000.0;
  const double p992 = percentile(plain.latencies, 0.99) / 1000.0;

  const char* kind = p.mavlink ? "MAVLink frames" : "RTP packets";
  if (p.rate > 0) {
    std::printf("relay chain: %d %s of %d payload bytes at %d packets/s", p.packets, kind, p.size,
                p.rate);
  } else {
    std::printf("relay chain: %d %s of %d payload bytes, as fast as possible", p.packets, kind,
                p.size);
  }
  if (p.tunnels > 1) std::printf(", on each of %d tunnels", p.tunnels);
  std::printf(",\neach chain twice (relay, plain, plain, relay; sums of both runs below)\n");
  std::printf("%-32s %16s %16s %10s\n", "", "proxy/relay/client", "plain UDP chain", "ratio");
  std::printf("%-32s %16d %16d\n", "packets delivered", tavix.delivered, plain.delivered);
  std::printf("%-32s %16.0f %16.0f %10.2f\n", "packets per second", pps1, pps2, ratio(pps1, pps2));
  std::printf("%-32s %16.2f %16.2f %10.2f\n", "proxy CPU per packet (us)", proxy1, proxy2,
              ratio(proxy1, proxy2));
  std::printf("%-32s %16.2f %16.2f %10.2f\n", "client CPU per packet (us)", client1, client2,
              ratio(client1, client2));
  const auto perPacket = [](uint64_t n, int packets) {
    return packets > 0 ? static_cast<double>(n) / packets : 0.0;
  };
  std::printf("%-32s %16.3f %16.3f\n", "proxy allocations per packet",
              perPacket(tavix.allocsFirst, tavix.delivered),
              perPacket(plain.allocsFirst, plain.delivered));
  std::printf("%-32s %16.3f %16.3f\n", "client allocations per packet",
              perPacket(tavix.allocsLast, tavix.delivered),
              perPacket(plain.allocsLast, plain.delivered));
  std::printf("%-32s %16.1f %16.1f %10.2f\n", "one-way latency median (us)", med1, med2,
              ratio(med1, med2));
  std::printf("%-32s %16.1f %16.1f %10.2f\n", "one-way latency p99 (us)", p991, p992,
              ratio(p991, p992));
  const double s991 = percentile(tavix.settled, 0.99) / 1000.0;
  const double s992 = percentile(plain.settled, 0.99) / 1000.0;
  std::printf("%-32s %16.1f %16.1f %10.2f\n", "p99 after the first 100 ms (us)", s991, s992,
              ratio(s991, s992));
}

bool parseArgs(int argc, char** argv, Params& p) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mavlink") {
      p.mavlink = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const int v = std::atoi(argv[++i]);
    if (v < 0 || (v == 0 && a != "--rate")) return false;
    if (a == "--packets") {
      p.packets = v;
    } else if (a == "--rate") {
      p.rate = v;
    } else if (a == "--size") {
      p.size = v;
    } else if (a == "--tunnels") {
      p.tunnels = std::min(v, 16);
    } else {
      return false;
    }
  }
  // Room for the send time; RTP within one loopback datagram with the relay's envelope, and a
  // MAVLink payload within its one-byte length.
  p.size = std::clamp(p.size, 16, p.mavlink ? 255 : 60000);
  return true;
}

// One session: its test relay, proxy and client, and the ports around them.
struct Session {
  uint16_t sinkPort = 0, clientOut = 0, rtspPort = 0, proxyMAVLink = 0, droneMAVLink = 0,
           clientMAVLink = 0;
  std::unique_ptr<EndpointProcess> proxy, client;
  std::unique_ptr<base::net::UDPSocket> exit;
  std::unique_ptr<testing::Relay> relay;
  std::unique_ptr<testing::media::RelayMedia> media;
  uint16_t entryPort() const { return proxyMAVLink != 0 ? proxyMAVLink : sinkPort; }
};

// Three forwarders in a row, the plain stand-in for one session.
struct PlainChain {
  uint16_t fwd[3] = {}, out = 0;
  std::unique_ptr<EndpointProcess> hops[3];
  std::unique_ptr<base::net::UDPSocket> exit;
};

// Starts the session's relay and endpoints (the children were forked already).
bool startSession(const Params& p, Session& s) {
  testing::Relay::Options ro;
  // The benchmark reads no log: carried media is neither logged nor shown to the hook.
  ro.record_tunnel_data = false;
  if (p.mavlink) {
    // The proxy's MAVLink relay towards the drone, the client's MAVLink socket for the GCS.
    ro.tunnels_on_pair.push_back(testing::PairedTunnel{
        .proxy = testing::OpenTunnelArgs{.id = kMAVLinkTunnelID,
                                         .type = 1,
                                         .target = "127.0.0.1:" + std::to_string(s.droneMAVLink)},
        .client = testing::OpenTunnelArgs{
            .id = kMAVLinkTunnelID, .type = 2, .local_port = s.clientMAVLink, .target = ""}});
  }
  auto relay = testing::Relay::Start(ro);
  if (!relay) {
    std::fprintf(stderr, "relay: %s\n", relay.error().Message().c_str());
    return false;
  }
  s.relay = std::move(*relay);
  if (!p.mavlink) {
    s.media = std::make_unique<testing::media::RelayMedia>(
        *s.relay,
        testing::media::RelayMedia::Options{.client_port = s.clientOut, .shape_media = false});
  }
  const auto& o = s.relay->options();
  const std::string common =
      s.relay->Address() + " " + std::to_string(o.session_id) + " " + o.api_key + " ";
  // The client first: the relay opens the video tunnel on both sides once the proxy asks.
  s.client->Configure(common + std::to_string(s.rtspPort) + " " + std::to_string(s.clientMAVLink) +
                      " " + std::to_string(s.clientOut));
  for (int i = 0; i < 500 && !s.relay->Registered(testing::kRoleClient); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  s.proxy->Configure(common + std::to_string(p.mavlink ? 0 : s.sinkPort) + " " +
                     std::to_string(s.proxyMAVLink) + " " + std::to_string(s.droneMAVLink));
  return true;
}

}  // namespace
}  // namespace tavix::bench

int main(int argc, char** argv) {
  using namespace tavix;
  using namespace tavix::bench;
  Params p;
  if (!parseArgs(argc, argv, p)) {
    std::fprintf(stderr,
                 "usage: %s [--packets N] [--rate PPS] [--size BYTES] [--tunnels N] [--mavlink]\n",
                 argv[0]);
    return 2;
  }

  // Ports first, then the children, and only then any thread of our own.
  std::vector<Session> sessions(static_cast<size_t>(p.tunnels));
  std::vector<PlainChain> plains(sessions.size());
  for (auto& s : sessions) {
    s.sinkPort = freeUDPPort();
    s.clientOut = freeUDPPort();
    s.rtspPort = freeTCPPort();
    if (p.mavlink) {
      s.proxyMAVLink = freeUDPPort();
      s.droneMAVLink = freeUDPPort();
      s.clientMAVLink = freeUDPPort();
    }
  }
  for (auto& c : plains) {
    for (auto& f : c.fwd) f = freeUDPPort();
    c.out = freeUDPPort();
  }
  for (auto& s : sessions) {
    s.proxy = std::make_unique<EndpointProcess>(Role::Proxy);
    s.client = std::make_unique<EndpointProcess>(Role::Client);
  }
  for (auto& c : plains) {
    for (auto& h : c.hops) h = std::make_unique<EndpointProcess>(Role::PlainForwarder);
  }

  auto bindExit = [](uint16_t port) -> std::unique_ptr<base::net::UDPSocket> {
    auto s = base::net::UDPSocket::Bind("127.0.0.1:" + std::to_string(port));
    if (!s) return nullptr;
    (void)(*s)->GrowReadBuffer(8 << 20);
    return std::move(*s);
  };
  std::vector<Chain> tavixChains, plainChains;
  std::vector<const EndpointProcess*> proxies, clients, plainFirst, plainLast;
  for (auto& s : sessions) {
    s.exit = bindExit(s.clientOut);
    if (!s.exit || !startSession(p, s)) {
      std::fprintf(stderr, "cannot start a session\n");
      return 1;
    }
    tavixChains.push_back({s.entryPort(), s.exit.get()});
    proxies.push_back(s.proxy.get());
    clients.push_back(s.client.get());
  }
  for (auto& c : plains) {
    c.exit = bindExit(c.out);
    if (!c.exit) {
      std::fprintf(stderr, "cannot bind the receivers\n");
      return 1;
    }
    c.hops[0]->Configure(std::to_string(c.fwd[0]) + " " + std::to_string(c.fwd[1]));
    c.hops[1]->Configure(std::to_string(c.fwd[1]) + " " + std::to_string(c.fwd[2]));
    c.hops[2]->Configure(std::to_string(c.fwd[2]) + " " + std::to_string(c.out));
    plainChains.push_back({c.fwd[0], c.exit.get()});
    plainFirst.push_back(c.hops[0].get());
    plainLast.push_back(c.hops[2].get());
  }

  for (size_t i = 0; i < sessions.size(); ++i) {
    if (!warmUp(p, tavixChains[i], 0x0badcafe) || !warmUp(p, plainChains[i], 0x0badcafe)) {
      std::fprintf(stderr, "a chain carried nothing within 15 s\n");
      return 1;
    }
  }

  // Each chain runs twice, in the order relay, plain, plain, relay: whatever the first run after
  // the warm-up suffers (or any drift over the whole run) falls on both chains alike. The second
  // run of a chain goes on with the same stream where the first left off.
  const auto second = static_cast<uint16_t>(1000 + p.packets);
  Result tavixRun = runChains(p, tavixChains, proxies, clients, 0x7a7a0001, 1000);
  Result plainRun = runChains(p, plainChains, plainFirst, plainLast, 0x7a7b0001, 1000);
  plainRun += runChains(p, plainChains, plainFirst, plainLast, 0x7a7b0001, second);
  tavixRun += runChains(p, tavixChains, proxies, clients, 0x7a7a0001, second);
  report(p, tavixRun, plainRun);
  std::fflush(stdout);
  return 0;
}
