// Relay chain benchmark: RTP packets from a sender through proxy -> test relay -> client to a
// receiver, all on loopback, beside a plain UDP forwarder chain of the same shape (three
// forwarders), measured in the same run.
//
// Reports, for each chain: packets delivered, packets per second, CPU time per packet of the
// proxy and the client (or the plain forwarders in their places), and the one-way latency the
// chain adds (median and p99; every packet carries its send time); then the ratios.
//
//   tavix_relay_chain_bench [--packets N] [--rate PPS] [--size BYTES]
// A rate of 0 sends as fast as the sender can: packets per second then shows the most a chain
// carries (and "delivered" what it lost on the way).
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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
  int packets = 20000;
  int rate = 5000;  // packets per second; 0: as fast as possible
  int size = 1200;  // RTP payload bytes
};

uint16_t freeUdpPort() {
  auto s = base::net::UdpSocket::Bind("127.0.0.1:0");
  return s ? (*s)->LocalAddr().Port() : 0;
}
uint16_t freeTcpPort() {
  auto l = base::net::TcpListener::Listen("127.0.0.1:0");
  return l ? (*l)->LocalAddr().Port() : 0;
}

int64_t nowNanos() { return Clock::now().time_since_epoch().count(); }

struct Result {
  int delivered = 0;
  double seconds = 0;
  uint64_t cpuFirst = 0;           // proxy (or its plain stand-in), ns
  uint64_t cpuLast = 0;            // client (or its plain stand-in), ns
  std::vector<int64_t> latencies;  // ns
};

// Sends `p.packets` RTP packets to `entry` at a fixed rate and receives them on `exit`.
Result runChain(const Params& p, uint16_t entryPort, base::net::UdpSocket& exit,
                const EndpointProcess& first, const EndpointProcess& last, uint32_t ssrc,
                uint16_t firstSeq) {
  Result r;
  auto sock = base::net::UdpSocket::Bind("127.0.0.1:0");
  auto to = base::net::Addr::FromIPPort("127.0.0.1", entryPort);
  if (!sock || !to) return r;
  r.latencies.reserve(static_cast<size_t>(p.packets));

  std::atomic<bool> sending{true};
  Clock::time_point lastArrival;
  std::jthread receiver([&] {
    std::vector<uint8_t> buf(65536);
    auto idleSince = Clock::now();
    while (r.delivered < p.packets) {
      auto n = exit.Recv(buf, 100ms);
      if (!n) {
        // Done once the sender has finished and nothing came for a while.
        if (!sending.load() && Clock::now() - idleSince > 2s) break;
        continue;
      }
      idleSince = lastArrival = Clock::now();
      if (*n < 20) continue;
      int64_t sent;
      std::memcpy(&sent, &buf[12], sizeof(sent));
      r.latencies.push_back(nowNanos() - sent);
      ++r.delivered;
    }
  });

  const uint64_t cpu0First = first.CPUTimeNanos(), cpu0Last = last.CPUTimeNanos();
  const auto t0 = Clock::now();
  const auto gap =
      p.rate > 0 ? std::chrono::nanoseconds(1'000'000'000LL / p.rate) : std::chrono::nanoseconds(0);
  std::vector<uint8_t> payload(static_cast<size_t>(std::max(p.size, 8)), 0x5a);
  for (int i = 0; i < p.packets; ++i) {
    const auto due = t0 + gap * i;
    while (Clock::now() < due) {
      if (due - Clock::now() > 200us) std::this_thread::sleep_for(100us);
    }
    const int64_t stamp = nowNanos();
    std::memcpy(payload.data(), &stamp, sizeof(stamp));
    const auto seq = static_cast<uint16_t>(firstSeq + i);
    auto pkt = testing::media::MakeRTP(seq, ssrc, static_cast<uint32_t>(i) * 3000u, 96, payload);
    (void)(*sock)->SendTo(pkt, *to);
  }
  sending.store(false);
  receiver.join();
  // The last packet's arrival ends the measured span (the idle wait is not part of it).
  r.seconds = std::chrono::duration<double>(lastArrival - t0).count();
  r.cpuFirst = first.CPUTimeNanos() - cpu0First;
  r.cpuLast = last.CPUTimeNanos() - cpu0Last;
  return r;
}

int64_t percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  return v[i];
}

// Waits until a probe packet crosses the chain (tunnels open, registrations bound).
bool warmUp(uint16_t entryPort, base::net::UdpSocket& exit, uint32_t ssrc) {
  auto sock = base::net::UdpSocket::Bind("127.0.0.1:0");
  auto to = base::net::Addr::FromIPPort("127.0.0.1", entryPort);
  if (!sock || !to) return false;
  std::vector<uint8_t> buf(65536);
  std::vector<uint8_t> payload(16, 0);
  const auto end = Clock::now() + 15s;
  for (uint16_t seq = 1; Clock::now() < end; ++seq) {
    (void)(*sock)->SendTo(testing::media::MakeRTP(seq, ssrc, seq, 96, payload), *to);
    if (exit.Recv(buf, 200ms)) {
      // Drain what the proxy buffered before the tunnel was ready.
      while (exit.Recv(buf, 300ms)) {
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

  if (p.rate > 0) {
    std::printf("relay chain: %d RTP packets of %d payload bytes at %d packets/s\n", p.packets,
                p.size, p.rate);
  } else {
    std::printf("relay chain: %d RTP packets of %d payload bytes, as fast as possible\n", p.packets,
                p.size);
  }
  std::printf("%-32s %16s %16s %10s\n", "", "proxy/relay/client", "plain UDP chain", "ratio");
  std::printf("%-32s %16d %16d\n", "packets delivered", tavix.delivered, plain.delivered);
  std::printf("%-32s %16.0f %16.0f %10.2f\n", "packets per second", pps1, pps2, ratio(pps1, pps2));
  std::printf("%-32s %16.2f %16.2f %10.2f\n", "proxy CPU per packet (us)", proxy1, proxy2,
              ratio(proxy1, proxy2));
  std::printf("%-32s %16.2f %16.2f %10.2f\n", "client CPU per packet (us)", client1, client2,
              ratio(client1, client2));
  std::printf("%-32s %16.1f %16.1f %10.2f\n", "one-way latency median (us)", med1, med2,
              ratio(med1, med2));
  std::printf("%-32s %16.1f %16.1f %10.2f\n", "one-way latency p99 (us)", p991, p992,
              ratio(p991, p992));
}

bool parseArgs(int argc, char** argv, Params& p) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const int v = std::atoi(argv[++i]);
    if (v < 0 || (v == 0 && a != "--rate")) return false;
    if (a == "--packets") {
      p.packets = v;
    } else if (a == "--rate") {
      p.rate = v;
    } else if (a == "--size") {
      p.size = std::min(v, 1400);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace tavix::bench

int main(int argc, char** argv) {
  using namespace tavix;
  using namespace tavix::bench;
  Params p;
  if (!parseArgs(argc, argv, p)) {
    std::fprintf(stderr, "usage: %s [--packets N] [--rate PPS] [--size BYTES]\n", argv[0]);
    return 2;
  }

  // Ports first, then the children, and only then any thread of our own.
  const uint16_t sinkPort = freeUdpPort(), clientOut = freeUdpPort(), rtspPort = freeTcpPort();
  const uint16_t fwd1 = freeUdpPort(), fwd2 = freeUdpPort(), fwd3 = freeUdpPort(),
                 plainOut = freeUdpPort();
  EndpointProcess proxy(Role::Proxy), client(Role::Client);
  EndpointProcess plain1(Role::PlainForwarder), plain2(Role::PlainForwarder),
      plain3(Role::PlainForwarder);

  auto exitTavix = base::net::UdpSocket::Bind("127.0.0.1:" + std::to_string(clientOut));
  auto exitPlain = base::net::UdpSocket::Bind("127.0.0.1:" + std::to_string(plainOut));
  if (!exitTavix || !exitPlain) {
    std::fprintf(stderr, "cannot bind the receivers\n");
    return 1;
  }
  (void)(*exitTavix)->SetReadBuffer(8 << 20);
  (void)(*exitPlain)->SetReadBuffer(8 << 20);

  auto relay = testing::Relay::Start({});
  if (!relay) {
    std::fprintf(stderr, "relay: %s\n", relay.error().Message().c_str());
    return 1;
  }
  testing::media::RelayMedia media(**relay, {.client_port = clientOut, .shape_media = false});
  const auto& ro = (*relay)->options();
  const std::string common =
      (*relay)->Address() + " " + std::to_string(ro.session_id) + " " + ro.api_key + " ";
  // The client first: the relay opens the video tunnel on both sides once the proxy asks.
  client.Configure(common + std::to_string(rtspPort));
  for (int i = 0; i < 500 && !(*relay)->Registered(testing::kRoleClient); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  proxy.Configure(common + std::to_string(sinkPort));
  plain1.Configure(std::to_string(fwd1) + " " + std::to_string(fwd2));
  plain2.Configure(std::to_string(fwd2) + " " + std::to_string(fwd3));
  plain3.Configure(std::to_string(fwd3) + " " + std::to_string(plainOut));

  if (!warmUp(sinkPort, **exitTavix, 0x0badcafe) || !warmUp(fwd1, **exitPlain, 0x0badcafe)) {
    std::fprintf(stderr, "a chain carried nothing within 15 s\n");
    return 1;
  }
  // The test relay keeps every datagram in its log; the benchmark has no use for it.
  std::atomic<bool> done{false};
  std::jthread janitor([&] {
    while (!done.load()) {
      (*relay)->ClearMessages();
      std::this_thread::sleep_for(200ms);
    }
  });

  const Result tavixRun = runChain(p, sinkPort, **exitTavix, proxy, client, 0x7a7a0001, 1000);
  const Result plainRun = runChain(p, fwd1, **exitPlain, plain1, plain3, 0x7a7a0002, 1000);
  done.store(true);
  report(p, tavixRun, plainRun);
  return 0;
}
