#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "clientrun/client_harness_test.h"
#include "clientrun/rtp_loss.h"
#include "clilog/clilog.h"
#include "fixtures/media/rtp_packet.h"
#include "fixtures/media/ulp_fec_encoder.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;
using testing::kRoleClient;
namespace media = testing::media;

// A stream id no other stream of the test has used: the loss monitor spans every session of a
// run, so a stream it already knows would not start afresh.
uint32_t FreshSSRC() {
  static std::atomic<uint32_t> next{0x10000000};
  return next.fetch_add(0x101);
}

// A player on loopback behind a forward tunnel the relay has opened and the client has bound.
// `early` goes to the tunnel right after it is opened, before the client has bound it.
struct ForwardSession {
  explicit ForwardSession(std::function<void(Config&)> tweak = {}, uint16_t id = 5,
                          const std::vector<Bytes>& early = {})
      : tunnelID(id), s({}, [&](Config& c) {
          c.OnStatus = [this](ClientStatus st) {
            std::lock_guard lock(mu);
            last = std::move(st);
          };
          if (tweak) tweak(c);
        }) {
    s.Run();
    auto p = base::net::UDPSocket::Bind("127.0.0.1:0");
    EXPECT_TRUE(p);
    player = std::move(*p);
    // Bursts of a test must fit the player's buffer until it reads them.
    EXPECT_TRUE(player->GrowReadBuffer(4 << 20));
    EXPECT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(tunnelID, 5, 0, player->LocalAddr().Port())));
    for (const auto& pkt : early) EXPECT_TRUE(Send(pkt));
    EXPECT_TRUE(WaitUntil([&] { return s.relay->TunnelBound(kRoleClient, tunnelID); }, 2s));
  }

  bool Send(const Bytes& pkt) { return s.relay->SendTunnelData(kRoleClient, tunnelID, pkt); }

  // The next datagram the player receives, or nothing within `timeout`.
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout = 2s) {
    return ReceiveOne(*player, timeout);
  }

  // A status emitted after the call.
  std::optional<ClientStatus> FreshStatus() {
    {
      std::lock_guard lock(mu);
      last.reset();
    }
    std::optional<ClientStatus> st;
    WaitUntil(
        [&] {
          std::lock_guard lock(mu);
          st = last;
          return st.has_value();
        },
        2s);
    return st;
  }

  // RTCP packets the client sent back through the tunnel.
  std::vector<Bytes> Nacks() {
    std::vector<Bytes> out;
    for (const auto& m : s.relay->Messages([&](const Message& m) {
           return m.valid && m.type == wire::kTunnelData && m.tunnel_id == tunnelID;
         })) {
      out.push_back(m.payload);
    }
    return out;
  }

  const uint16_t tunnelID;
  std::mutex mu;
  std::optional<ClientStatus> last;
  Session s;
  std::unique_ptr<base::net::UDPSocket> player;
  // Five packets of `ssrc` through the relay to the player, counted by the client's status.
  void DeliverFive(uint32_t ssrc) {
    for (uint16_t seq = 1; seq <= 5; ++seq) {
      ASSERT_TRUE(Send(media::MakeRTPFilled(seq, ssrc, 96, 100)));
    }
    for (uint16_t seq = 1; seq <= 5; ++seq) ASSERT_TRUE(Receive()) << seq;
    auto st = FreshStatus();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->RTP.FromServer, 5u);
  }
};

TEST(RTPForward, DirectPathForwardsInOrderAndPassesNonRTPUntouched) {
  clilog::Capture logs;
  ForwardSession f;
  EXPECT_TRUE(logs.WaitFor("RTP forward started (v2 mux): tunnel 5 -> localhost:" +
                               std::to_string(f.player->LocalAddr().Port()),
                           2000));
  const uint32_t ssrc = FreshSSRC();
  for (uint16_t seq = 1; seq <= 20; ++seq) {
    ASSERT_TRUE(f.Send(media::MakeRTPFilled(seq, ssrc, 96, 100)));
  }
  for (uint16_t seq = 1; seq <= 20; ++seq) {
    auto got = f.Receive();
    ASSERT_TRUE(got) << seq;
    EXPECT_EQ(*got, media::MakeRTPFilled(seq, ssrc, 96, 100));
  }
  auto before = f.FreshStatus();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->RTP.TunnelCount, 1);

  // Too short for RTP, and a wrong version: forwarded as they are, counted nowhere.
  const Bytes shortOne = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes v1 = media::MakeRTPFilled(21, ssrc, 124, 20);
  v1[0] = 0x40;
  ASSERT_TRUE(f.Send(shortOne));
  ASSERT_TRUE(f.Send(v1));
  EXPECT_EQ(f.Receive(), shortOne);
  EXPECT_EQ(f.Receive(), v1);
  auto after = f.FreshStatus();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->RTP.FromServer, before->RTP.FromServer);
  EXPECT_EQ(after->RTP.NACK->GapsDetectedCount, before->RTP.NACK->GapsDetectedCount);
  EXPECT_EQ(after->RTP.FEC->FECPacketsReceived, 0u);
  EXPECT_FALSE(logs.Contains("jitter buffer enabled"));
}

// The loss figures belong to a run of Start: the sessions of one run add to them, a new run
// starts from none.
TEST(RTPForward, LossFiguresSpanReconnectsButNotRuns) {
  const uint32_t ssrc = FreshSSRC();
  {
    ForwardSession f([](Config& c) { c.timings.serverSilenceTimeout = 300ms; });
    ASSERT_NO_FATAL_FAILURE(f.DeliverFive(ssrc));

    // A relay gone silent ends the session; the run builds a new client, which registers again.
    f.s.relay->SetSilent(true);
    ASSERT_TRUE(f.s.relay->WaitCount(Relay::OfType(wire::kRegister), 2, 5s));
    auto st = f.FreshStatus();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->RTP.FromServer, 5u);
    EXPECT_EQ(st->RTP.TunnelCount, 0);
  }
  ForwardSession next;
  auto st = next.FreshStatus();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->RTP.FromServer, 0u);
}

// The desktop keeps one RTPLoss for the process and hands it to every run: a later run counts on
// from the figures of the earlier one.
TEST(RTPForward, LossFiguresOfAKeptMonitorRunOnAcrossRuns) {
  const uint32_t ssrc = FreshSSRC();
  auto kept = std::make_shared<RTPLoss>();
  const auto keep = [&kept](Config& c) { c.Loss = kept; };
  {
    ForwardSession f(keep);
    ASSERT_NO_FATAL_FAILURE(f.DeliverFive(ssrc));
  }
  ForwardSession next(keep);
  auto st = next.FreshStatus();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->RTP.FromServer, 5u);
}

// Bursts taken several per receive call and sent on together: runs of one size, a shorter one
// ending a run, lone sizes and non-RTP datagrams among them; the ones sent before the client had
// bound the tunnel come first. The player gets every one, in order, as it was sent.
TEST(RTPForward, BurstsReachThePlayerCompleteAndInOrder) {
  const uint32_t ssrc = FreshSSRC();
  std::vector<Bytes> want;
  uint16_t seq = 1;
  auto burst = [&](int count) {
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i, ++seq) {
      if (seq % 37 == 0) {
        out.push_back({0xde, 0xad, static_cast<uint8_t>(seq)});  // not RTP
      } else {
        out.push_back(media::MakeRTPFilled(seq, ssrc, 96, seq % 10 < 7 ? 1000 : 300 + seq % 3));
      }
    }
    want.insert(want.end(), out.begin(), out.end());
    return out;
  };
  ForwardSession f({}, 5, burst(40));
  for (const auto& pkt : burst(400)) ASSERT_TRUE(f.Send(pkt));
  for (size_t i = 0; i < want.size(); ++i) {
    auto got = f.Receive();
    ASSERT_TRUE(got) << i;
    ASSERT_EQ(*got, want[i]) << i;
  }
  EXPECT_FALSE(f.Receive(100ms));
}

// Many single losses in one burst, each rebuilt from the FEC packet behind its group: each
// rebuilt packet leaves right after the group's packets that came, whole, and none is overwritten
// by the next rebuild of the same batch.
TEST(RTPForward, FECRebuiltPacketsTakeTheirPlacesWithinABurst) {
  ForwardSession f([](Config& c) { c.FECPayloadType = 124; });
  const uint32_t ssrc = FreshSSRC();
  auto pkt = [&](uint16_t seq) { return media::MakeRTPFilled(seq, ssrc, 96, 200 + seq % 9); };
  // A first FEC packet installs the decoder; from then on media is kept for rebuilding.
  ASSERT_TRUE(f.Send(media::EncodeULPFEC(std::vector<Bytes>{pkt(1), pkt(2)}, 1, 124)));
  std::vector<Bytes> want;
  constexpr int kGroups = 12;
  for (uint16_t g = 0; g < kGroups; ++g) {
    std::vector<Bytes> group;
    for (uint16_t i = 0; i < 4; ++i) group.push_back(pkt(static_cast<uint16_t>(10 + 4 * g + i)));
    const size_t lost = g % 4;
    for (size_t i = 0; i < group.size(); ++i) {
      if (i == lost) continue;
      ASSERT_TRUE(f.Send(group[i]));
      want.push_back(group[i]);
    }
    ASSERT_TRUE(f.Send(media::EncodeULPFEC(group, static_cast<uint16_t>(2 + g), 124)));
    want.push_back(group[lost]);
  }
  for (size_t i = 0; i < want.size(); ++i) {
    auto got = f.Receive();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, want[i]) << i;
  }
  EXPECT_FALSE(f.Receive(100ms));
  auto st = f.FreshStatus();
  ASSERT_TRUE(st && st->RTP.FEC);
  EXPECT_EQ(st->RTP.FEC->FECRecoveriesOK, static_cast<uint64_t>(kGroups));
}

TEST(RTPForward, FECPacketsAreNeverForwardedAndRebuildSingleLosses) {
  clilog::Capture logs;
  ForwardSession f([](Config& c) { c.FECPayloadType = 124; });
  const uint32_t ssrc = FreshSSRC();
  const uint32_t otherSSRC = FreshSSRC();
  auto pkt = [&](uint16_t seq) { return media::MakeRTPFilled(seq, ssrc, 96, 50 + seq % 7); };

  // Media before the session's first FEC packet is not kept: that FEC packet has nothing to
  // rebuild from (three of its packets are missing), so nothing comes of it.
  std::vector<Bytes> early = {pkt(10), pkt(11), pkt(12)};
  ASSERT_TRUE(f.Send(early[0]));
  ASSERT_TRUE(f.Send(early[1]));
  ASSERT_TRUE(f.Send(media::EncodeULPFEC(early, 1, 124)));
  EXPECT_EQ(f.Receive(), early[0]);
  EXPECT_EQ(f.Receive(), early[1]);
  EXPECT_TRUE(
      logs.WaitFor(fmt::format("[RTP] FEC decoder initialized: ssrc={:08x} pt=124", ssrc), 2000));

  // Now the decoder keeps media; 22 is lost on the way and rebuilt from the next FEC packet.
  std::vector<Bytes> group = {pkt(20), pkt(21), pkt(22), pkt(23)};
  ASSERT_TRUE(f.Send(group[0]));
  ASSERT_TRUE(f.Send(group[1]));
  ASSERT_TRUE(f.Send(group[3]));
  ASSERT_TRUE(f.Send(media::EncodeULPFEC(group, 2, 124)));
  EXPECT_EQ(f.Receive(), group[0]);
  EXPECT_EQ(f.Receive(), group[1]);
  EXPECT_EQ(f.Receive(), group[3]);
  EXPECT_EQ(f.Receive(), group[2]);  // rebuilt, in place of the FEC packet

  // A FEC packet of another stream uses the installed decoder; all it protects is there.
  auto fecOther = media::EncodeULPFEC(group, 3, 124);
  fecOther[8] = otherSSRC >> 24, fecOther[9] = otherSSRC >> 16 & 0xff;
  fecOther[10] = otherSSRC >> 8 & 0xff, fecOther[11] = otherSSRC & 0xff;
  ASSERT_TRUE(f.Send(fecOther));
  // Proof that nothing else came out: the next datagram is the next media packet.
  ASSERT_TRUE(f.Send(pkt(24)));
  EXPECT_EQ(f.Receive(), pkt(24));
  EXPECT_EQ(logs.Count("FEC decoder initialized"), 1u);

  auto st = f.FreshStatus();
  ASSERT_TRUE(st && st->RTP.FEC);
  EXPECT_EQ(st->RTP.FEC->FECPT, 124);
  EXPECT_EQ(st->RTP.FEC->FECPacketsReceived, 3u);
  EXPECT_EQ(st->RTP.FEC->FECRecoveriesOK, 1u);
  EXPECT_EQ(st->RTP.FEC->FECRecoveriesFailed, 1u);
  EXPECT_EQ(st->RTP.FEC->FECRecoveriesSkipped, 1u);
}

TEST(RTPForward, WithoutFECPayloadTypeEverythingIsMedia) {
  ForwardSession f([](Config& c) { c.FECPayloadType = 0; });
  const auto p = media::MakeRTPFilled(7, FreshSSRC(), 124, 30);
  ASSERT_TRUE(f.Send(p));
  EXPECT_EQ(f.Receive(), p);
  auto st = f.FreshStatus();
  ASSERT_TRUE(st && st->RTP.FEC);
  EXPECT_EQ(st->RTP.FEC->FECPacketsReceived, 0u);
}

// NACK on and off: the gap is logged either way; only with NACK on does a generic NACK for the
// missing numbers go back through the tunnel, with the session id as sender SSRC.
TEST(RTPForward, GapsAreLoggedAndAskedForOnlyWithNACKOn) {
  for (bool nackOn : {true, false}) {
    SCOPED_TRACE(nackOn ? "NACK on" : "NACK off");
    clilog::Capture logs;
    const uint32_t ssrc = FreshSSRC();
    ForwardSession f([&](Config& c) {
      c.EnableNACK = nackOn;
      c.NACKReorderWindow = 20ms;
    });
    EXPECT_EQ(logs.WaitFor("[RTP] NACK emitter enabled on server->local", nackOn ? 2000 : 100),
              nackOn);
    const uint64_t gapsBefore = f.FreshStatus()->RTP.NACK->GapsDetectedCount;
    ASSERT_TRUE(f.Send(media::MakeRTPFilled(100, ssrc, 96, 40)));
    ASSERT_TRUE(f.Send(media::MakeRTPFilled(103, ssrc, 96, 40)));
    ASSERT_TRUE(f.Receive());
    ASSERT_TRUE(f.Receive());
    EXPECT_TRUE(logs.WaitFor(
        fmt::format("[RTP] LOSS server->client: SSRC={:08x} expected=101 got=103 lost=2", ssrc),
        2000));

    if (nackOn) {
      ASSERT_TRUE(WaitUntil([&] { return !f.Nacks().empty(); }, 2s));
      const Bytes nack = f.Nacks().front();
      Bytes want = {0x81, 205, 0, 3};  // generic NACK, four words
      wire::PutU32(want, 0x00c0ffee);  // sender: the session id
      wire::PutU32(want, ssrc);        // media: from the loss report
      wire::PutU16(want, 101);         // 101 ...
      wire::PutU16(want, 0x0001);      // ... and 102 through the bitmask
      EXPECT_EQ(nack, want);
    } else {
      // Long enough for an emitter's window to have passed several times.
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(f.Nacks().empty());
    }
    // The emitter counts a NACK after handing it to the socket, so the relay can hold it before
    // a status shows it: wait for a status that does.
    std::optional<ClientStatus> st;
    WaitUntil([&] {
      st = f.FreshStatus();
      return st && st->RTP.NACK && st->RTP.NACK->NackEmittedCount == (nackOn ? 1u : 0u);
    });
    ASSERT_TRUE(st && st->RTP.NACK);
    EXPECT_EQ(st->RTP.NACK->GapsDetectedCount, gapsBefore + 1);
    EXPECT_EQ(st->RTP.NACK->NackEmittedCount, nackOn ? 1u : 0u);
    EXPECT_EQ(st->RTP.NACK->NackSeqsRequestedCount, nackOn ? 2u : 0u);
    EXPECT_EQ(st->RTP.ToServer, nackOn ? 1u : 0u);
  }
}

// A loss reported to the emitter is taken back when the packet turns up within the window.
TEST(RTPForward, LateArrivalWithinTheWindowIsNotAskedFor) {
  ForwardSession f([](Config& c) {
    c.EnableNACK = true;
    c.NACKReorderWindow = 300ms;
  });
  const uint32_t ssrc = FreshSSRC();
  for (uint16_t seq : {1, 3, 2}) ASSERT_TRUE(f.Send(media::MakeRTPFilled(seq, ssrc, 96, 40)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Receive());
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(f.Nacks().empty());
  auto st = f.FreshStatus();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->RTP.NACK->NackEmittedCount, 0u);
}

TEST(RTPForward, JitterBufferHoldsEveryPacketForTheDelayInArrivalOrder) {
  clilog::Capture logs;
  ForwardSession f([](Config& c) { c.RTPBuffer = 100ms; });
  EXPECT_TRUE(
      logs.WaitFor("[RTP] server->local jitter buffer enabled: delay=100ms capacity=512", 2000));
  const uint32_t ssrc = FreshSSRC();
  std::vector<std::chrono::steady_clock::time_point> sent;
  // Out of order on purpose: the buffer does not reorder.
  const std::vector<uint16_t> order = {1, 2, 4, 3, 5};
  for (uint16_t seq : order) {
    sent.push_back(std::chrono::steady_clock::now());
    ASSERT_TRUE(f.Send(media::MakeRTPFilled(seq, ssrc, 96, 60)));
    std::this_thread::sleep_for(10ms);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    auto got = f.Receive();
    const auto at = std::chrono::steady_clock::now();
    ASSERT_TRUE(got);
    EXPECT_EQ(media::Seq(*got), order[i]);
    EXPECT_GE(at - sent[i], 100ms) << "packet " << order[i] << " left early";
  }
  // A packet longer than a usual datagram leaves whole, as it would on the direct path.
  const auto big = media::MakeRTPFilled(6, ssrc, 96, 1600);
  ASSERT_TRUE(f.Send(big));
  EXPECT_EQ(f.Receive(), big);
}

// A loss that FEC repairs at once is not asked for: the rebuilt packet counts as its arrival.
TEST(RTPForward, FECRebuildCancelsThePendingNACK) {
  ForwardSession f([](Config& c) {
    c.FECPayloadType = 124;
    c.EnableNACK = true;
    c.NACKReorderWindow = 100ms;
  });
  const uint32_t ssrc = FreshSSRC();
  std::vector<Bytes> group;
  for (uint16_t seq = 1; seq <= 4; ++seq) group.push_back(media::MakeRTPFilled(seq, ssrc, 96, 40));
  // A first FEC packet installs the decoder; it can rebuild nothing.
  ASSERT_TRUE(f.Send(media::EncodeULPFEC(std::span(group).first(2), 1, 124)));
  ASSERT_TRUE(f.Send(group[0]));
  ASSERT_TRUE(f.Send(group[1]));
  ASSERT_TRUE(f.Send(group[3]));  // reveals the gap at 3
  ASSERT_TRUE(f.Send(media::EncodeULPFEC(group, 2, 124)));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.Receive());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(f.Nacks().empty());
  auto st = f.FreshStatus();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->RTP.FEC->FECRecoveriesOK, 1u);
  EXPECT_EQ(st->RTP.NACK->NackEmittedCount, 0u);
}

TEST(RTPForward, StatsLinesAndLossSamplerRunEvenWithoutTraffic) {
  clilog::Capture logs;
  ForwardSession f([](Config& c) {
    c.timings.rtpStatsInterval = 150ms;
    c.timings.lossSampleInterval = 30ms;
    c.EnableNACK = true;
    c.RTPBuffer = 20ms;
  });
  const std::regex lossLine(
      R"(\[RTP\] server->client loss \(last 30s\): lost=(\d+) \((\d+\.\d\d)%/win\))");
  ASSERT_TRUE(logs.WaitFor("[RTP] server->client loss (last 30s): lost=", 2000));
  {
    auto msgs = logs.Messages();
    auto it = std::find_if(msgs.begin(), msgs.end(), [](const std::string& m) {
      return m.find("loss (last 30s)") != m.npos;
    });
    EXPECT_TRUE(std::regex_search(*it, lossLine)) << *it;
  }

  const uint32_t ssrc = FreshSSRC();
  for (uint16_t seq : {1, 2, 5, 6}) ASSERT_TRUE(f.Send(media::MakeRTPFilled(seq, ssrc, 96, 30)));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.Receive());
  EXPECT_TRUE(logs.WaitFor(
      fmt::format("[RTP] client SSRC={:08x}: total=4 lost=2 late=0 (33.33%)", ssrc), 2000));
  // The sampler turned the two losses into a bucket the next loss line counts.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& m : logs.Messages()) {
          std::smatch sm;
          if (std::regex_search(m, sm, lossLine) && std::stoi(sm[1]) >= 2) return true;
        }
        return false;
      },
      2s));
  EXPECT_TRUE(logs.WaitFor(
      "[RTP] server->local buffer stats: enqueued=4 released=4 dropped=0 fill=0", 2000));
  EXPECT_TRUE(
      logs.WaitFor("[RTP] NACK server->local: emitted=1 seqs=2 sup_burst=0 sup_rate=0 sup_dedup=0 "
                   "cancelled_reorder=0",
                   2000));
}

TEST(RTPForward, ClosingTheTunnelStopsItsTasksAndClosesTheLocalSocket) {
  ForwardSession f([](Config& c) {
    c.RTPBuffer = 10ms;
    c.EnableNACK = true;
  });
  const uint32_t ssrc = FreshSSRC();
  ASSERT_TRUE(f.Send(media::MakeRTPFilled(1, ssrc, 96, 30)));
  ASSERT_TRUE(f.Receive());
  ASSERT_TRUE(f.s.relay->CloseTunnel(kRoleClient, f.tunnelID));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto st = f.FreshStatus();
        return st && st->RTP.TunnelCount == 0;
      },
      2s));
  ASSERT_TRUE(f.Send(media::MakeRTPFilled(2, ssrc, 96, 30)));
  EXPECT_FALSE(f.Receive(300ms));
}

// A player that is not listening refuses the buffered packets: a few write errors are logged per
// interval, and the count of the rest is written once the interval ends, though no further
// packet comes.
TEST(RTPForward, WriteErrorsToAPlayerThatIsNotListeningAreLimitedByTime) {
  clilog::Capture logs;
  ForwardSession f([](Config& c) {
    c.RTPBuffer = 1ms;
    c.timings.peerLogInterval = 500ms;
  });
  f.player.reset();  // nothing listens on its port any more
  const uint32_t ssrc = FreshSSRC();
  const auto start = std::chrono::steady_clock::now();
  for (uint16_t seq = 1; seq <= 200; ++seq) {
    ASSERT_TRUE(f.Send(media::MakeRTPFilled(seq, ssrc, 96, 30)));
  }
  const std::string what = "RTP server->local write error";
  ASSERT_TRUE(WaitUntil([&] { return logs.Suppressed(what) > 0; }, 5s));
  const auto intervals = (std::chrono::steady_clock::now() - start) / 500ms + 1;
  size_t lines = 0;
  for (const auto& m : logs.Messages()) {
    lines += m.starts_with(what + ": ") && !m.ends_with(" similar lines suppressed");
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, size_t(f.s.cfg.timings.peerLogBurst * intervals));
}

}  // namespace
}  // namespace tavix::clientrun
