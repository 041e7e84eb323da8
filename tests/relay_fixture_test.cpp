// The test relay itself: what endpoints rely on must hold before endpoint tests lean on it.
#include <gtest/gtest.h>

#include <atomic>

#include "base/net.h"
#include "fixtures/relay/relay.h"

namespace tavix::testing {
namespace {

using namespace std::chrono_literals;

// Drives a live relay over UDP with hand-built envelopes, then checks both what comes back on the
// wire and what the relay's own counters and log report. An endpoint plays one role: it registers,
// may bind a tunnel, then sends and reads datagrams. It holds the relay by reference for the
// session id and keys, so the relay must outlive it. Pairing pushes envelopes to both sides, so
// the order of registrations and reads decides what a test sees next.
class FakeEndpoint {
 public:
  FakeEndpoint(const Relay& relay, uint8_t role) : relay_(relay), role_(role) {
    auto addr = base::net::Addr::Parse(relay.Address());
    EXPECT_TRUE(addr.has_value());
    auto sock = base::net::UDPSocket::Dial(*addr);
    EXPECT_TRUE(sock.has_value());
    sock_ = std::move(*sock);
  }

  // The key is a parameter so that a test can sign with a wrong one. The answer is left for the
  // caller to read.
  void Register(const std::string& key) {
    Bytes p{role_, 1};
    Bytes mac = Relay::RegisterMAC(key, relay_.options().session_id);
    p.insert(p.end(), mac.begin(), mac.end());
    Send(wire::Envelope(wire::kRegister, relay_.options().session_id, 0, p));
  }
  // Reads no answer, so a caller that relies on the binding must first wait until the relay has
  // logged it.
  void BindTunnel(uint8_t tunnel) {
    Bytes p{role_};
    Bytes mac = Relay::TunnelRegisterMAC(relay_.options().api_key, role_,
                                         relay_.options().session_id, tunnel);
    p.insert(p.end(), mac.begin(), mac.end());
    Send(wire::Envelope(wire::kTunnelRegister, relay_.options().session_id, tunnel, p));
  }
  // A failed ASSERT_TRUE leaves only this function; the calling test carries on.
  void Send(const Bytes& b) { ASSERT_TRUE(sock_->Send(b).has_value()); }

  // Next envelope, or an empty vector after one second.
  Bytes Next() {
    // Large enough for any UDP datagram, so none is cut short; the resize below trims it to the
    // received length.
    Bytes buf(65535);
    auto n = sock_->Recv(buf, 1s);
    if (!n) return {};
    buf.resize(*n);
    return buf;
  }
  // Skips envelopes until one of `type` arrives.
  Bytes NextOfType(uint8_t type) {
    // The limit of ten keeps a talkative relay from holding the test forever. Skipped envelopes
    // are gone for later calls.
    for (int i = 0; i < 10; ++i) {
      Bytes b = Next();
      if (b.empty()) return b;
      // The header is 9 bytes with the type at index 3, so a payload starts at index 9.
      if (b.size() >= 9 && b[3] == type) return b;
    }
    return {};
  }

 private:
  const Relay& relay_;
  uint8_t role_;
  std::unique_ptr<base::net::UDPSocket> sock_;
};

TEST(TestRelay, RegistersPairsOpensTunnelsAndCarriesBoundData) {
  Relay::Options opts;
  // The first entry is sent to the proxy and the second to the client, as the OpenTunnel checks
  // below show.
  opts.tunnels_on_pair.push_back(
      {OpenTunnelArgs{1, 1, 0, 14550, "@mavlink"}, OpenTunnelArgs{1, 2, 0, 14551, ""}});
  auto relay = Relay::Start(opts);
  ASSERT_TRUE(relay.has_value());
  Relay& r = **relay;

  FakeEndpoint proxy(r, kRoleProxy), client(r, kRoleClient);
  proxy.Register(opts.api_key);
  EXPECT_EQ(proxy.Next()[3], wire::kACK);
  EXPECT_EQ(proxy.Next()[3], wire::kWaitPeer);

  client.Register("wrong key");
  Bytes nack = client.Next();
  ASSERT_GE(nack.size(), 9u);
  EXPECT_EQ(nack[3], wire::kRegisterNACK);
  EXPECT_EQ(std::string(nack.begin() + 9, nack.end()), "invalid auth");
  EXPECT_EQ(r.BadRegistrations(), 1u);

  client.Register(opts.api_key);
  EXPECT_EQ(client.Next()[3], wire::kACK);
  Bytes up = client.Next();
  ASSERT_EQ(up.size(), 10u);
  EXPECT_EQ(up[3], wire::kPeerStatus);
  EXPECT_EQ(up[9], 1);
  EXPECT_EQ(proxy.NextOfType(wire::kPeerStatus).back(), 1);
  Bytes open = proxy.NextOfType(wire::kOpenTunnel);
  // 9 header bytes, 8 bytes of fixed fields, then the 8 characters of "@mavlink", which therefore
  // start at 17.
  ASSERT_EQ(open.size(), 9u + 8 + 8);
  EXPECT_EQ(std::string(open.begin() + 17, open.end()), "@mavlink");
  EXPECT_EQ(client.NextOfType(wire::kOpenTunnel)[11], 2);  // tunnel type

  // Data for a tunnel the other side has not bound goes nowhere.
  proxy.Send(wire::Envelope(wire::kTunnelData, opts.session_id, 1, {0xAA}));
  // The log entry comes after the relay has dealt with the datagram, so waiting for it settles the
  // counter read next.
  ASSERT_TRUE(r.WaitCount(Relay::OfType(wire::kTunnelData), 1, 1s));
  EXPECT_EQ(r.UndeliveredData(), 1u);

  client.BindTunnel(1);
  // The two endpoints use separate sockets, so without this wait the proxy's data could overtake
  // the binding.
  ASSERT_TRUE(r.WaitCount(Relay::OfType(kRoleClient, wire::kTunnelRegister), 1, 1s));
  EXPECT_TRUE(r.TunnelBound(kRoleClient, 1));
  proxy.Send(wire::Envelope(wire::kTunnelData, opts.session_id, 1, {0xBB, 0xCC}));
  Bytes data = client.NextOfType(wire::kTunnelData);
  // This also shows that the earlier 0xAA was dropped, not queued: it would have arrived first.
  EXPECT_EQ(data, wire::Envelope(wire::kTunnelData, opts.session_id, 1, {0xBB, 0xCC}));
  EXPECT_EQ(r.ForwardedData(), 1u);

  client.Send(wire::Envelope(wire::kKeepalive, opts.session_id, 0));
  EXPECT_FALSE(client.NextOfType(wire::kKeepaliveACK).empty());

  client.Send(wire::Envelope(wire::kDisconnect, opts.session_id, 0, {0}));
  Bytes down = proxy.NextOfType(wire::kPeerStatus);
  ASSERT_EQ(down.size(), 10u);
  EXPECT_EQ(down[9], 0);
  EXPECT_FALSE(r.Registered(kRoleClient));
}

// A burst of TUNNEL_DATA comes out in order, each datagram carrying the relay's session id
// whatever the sender wrote; only a relay that records tunnel data logs it and shows it to the
// hook.
TEST(TestRelay, TunnelDataBurstIsCarriedInOrderWithTheRelaysSession) {
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "recorded" : "not recorded");
    Relay::Options opts;
    // Lets the burst through without either side calling BindTunnel.
    opts.require_tunnel_binding = false;
    opts.record_tunnel_data = record;
    auto relay = Relay::Start(opts);
    ASSERT_TRUE(relay.has_value());
    Relay& r = **relay;
    std::atomic<int> hooked{0};
    r.SetHook([&](const Message& m) {
      hooked += m.type == wire::kTunnelData ? 1 : 0;
      return false;
    });
    FakeEndpoint proxy(r, kRoleProxy), client(r, kRoleClient);
    proxy.Register(opts.api_key);
    client.Register(opts.api_key);
    // Peer status tells that both sides are paired; data sent earlier could find no receiver.
    ASSERT_FALSE(client.NextOfType(wire::kPeerStatus).empty());

    constexpr int kBurst = 50;
    for (int i = 0; i < kBurst; ++i) {
      proxy.Send(wire::Envelope(wire::kTunnelData, 0x12345678, 3, {static_cast<uint8_t>(i), 7}));
    }
    for (int i = 0; i < kBurst; ++i) {
      ASSERT_EQ(client.NextOfType(wire::kTunnelData),
                wire::Envelope(wire::kTunnelData, opts.session_id, 3, {static_cast<uint8_t>(i), 7}))
          << i;
    }
    EXPECT_EQ(r.ForwardedData(), uint64_t{kBurst});
    // A message is logged just after it is carried on.
    EXPECT_TRUE(r.WaitCount(Relay::OfType(wire::kTunnelData), record ? kBurst : 0, 2s));
    EXPECT_EQ(r.Count(Relay::OfType(wire::kTunnelData)), record ? size_t{kBurst} : 0u);
    EXPECT_EQ(hooked.load(), record ? kBurst : 0);
  }
}

TEST(TestRelay, HookSwallowsAndSilenceStopsAnswers) {
  auto relay = Relay::Start({});
  ASSERT_TRUE(relay.has_value());
  Relay& r = **relay;
  FakeEndpoint proxy(r, kRoleProxy);
  // Returning true swallows the message, so the relay neither answers nor registers the proxy.
  r.SetHook([](const Message& m) { return m.type == wire::kRegister; });
  proxy.Register(r.options().api_key);
  EXPECT_TRUE(proxy.Next().empty());
  EXPECT_FALSE(r.Registered(kRoleProxy));
  r.SetHook(nullptr);

  r.SetSilent(true);
  proxy.Register(r.options().api_key);
  EXPECT_TRUE(proxy.Next().empty());
  r.SetSilent(false);
  proxy.Register(r.options().api_key);
  // An ACK as the very next envelope shows that the silenced attempt left no late answer behind.
  EXPECT_EQ(proxy.Next()[3], wire::kACK);
}

}  // namespace
}  // namespace tavix::testing
