// Batched receive and send on loopback UDP sockets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/net_support_test.h"
#include "fixtures/heap_in_use.h"

namespace tavix::base::net {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

struct Pair {
  std::unique_ptr<UDPSocket> rx, tx;
};

Pair pair() {
  auto rx = UDPSocket::Bind("127.0.0.1:0");
  auto tx = UDPSocket::Bind("127.0.0.1:0");
  EXPECT_TRUE(rx && tx);
  return {std::move(*rx), std::move(*tx)};
}

// Each datagram `heads[i] + bodies[i]`, gathered.
std::vector<OutDatagram> gather(const std::vector<std::string>& heads,
                                const std::vector<std::string>& bodies) {
  std::vector<OutDatagram> out;
  for (size_t i = 0; i < heads.size(); ++i) out.push_back({bytes(heads[i]), bytes(bodies[i])});
  return out;
}

// Receives as many datagrams as were sent and checks each, in order, and where it came from.
void expectReceived(UDPSocket& rx, const std::vector<std::string>& heads,
                    const std::vector<std::string>& bodies, const Addr& from, size_t slotSize) {
  DatagramBatch batch(16, slotSize);
  size_t got = 0;
  while (got < heads.size()) {
    auto n = rx.RecvMany(batch, 2s);
    ASSERT_TRUE(n) << "after " << got << ": " << n.error().Message();
    for (size_t i = 0; i < *n && got < heads.size(); ++i, ++got) {
      EXPECT_EQ(text(batch.Data(i)), heads[got] + bodies[got]) << got;
      EXPECT_EQ(batch.From(i), from);
    }
  }
}

// Everything sent on loopback is queued before RecvMany runs, so one call takes it all (up to
// the batch's capacity), cut where a datagram is longer than a slot.
TEST(UDPBatchTest, RecvManyTakesWhatIsQueuedInOneCall) {
  auto [rx, tx] = pair();
  const std::vector<std::string> sent = {"one", "", std::string(150, 'x'), "four", "five"};
  for (const auto& d : sent) ASSERT_TRUE(tx->SendTo(bytes(d), rx->LocalAddr()));

  DatagramBatch batch(3, 100);
  auto n = rx->RecvMany(batch, 2s);
  ASSERT_TRUE(n) << n.error().Message();
  ASSERT_EQ(*n, 3u);
  ASSERT_EQ(batch.Size(), 3u);
  EXPECT_EQ(text(batch.Data(0)), "one");
  EXPECT_EQ(text(batch.Data(1)), "");  // an empty datagram is data
  EXPECT_EQ(text(batch.Data(2)), std::string(100, 'x'));
  EXPECT_FALSE(batch.Truncated(0));
  EXPECT_TRUE(batch.Truncated(2));
  EXPECT_EQ(batch.From(1), tx->LocalAddr());

  n = rx->RecvMany(batch, 2s);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 2u);
  EXPECT_EQ(text(batch.Data(0)), "four");
  EXPECT_EQ(text(batch.Data(1)), "five");

  // Rewritten in place, as a forwarder does before sending a datagram on.
  batch.MutableData(0)[0] = 'F';
  EXPECT_EQ(text(batch.Data(0)), "Four");
}

TEST(UDPBatchTest, RecvManyTimesOutAndWakesOnClose) {
  auto [rx, tx] = pair();
  DatagramBatch batch(4, 64);
  const auto start = Clock::now();
  auto r = rx->RecvMany(batch, 30ms);
  EXPECT_GE(Clock::now() - start, 25ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout()));
  EXPECT_TRUE(rx->RecvMany(batch, Duration::zero()).error().Is(ErrTimeout()));
  EXPECT_EQ(batch.Size(), 0u);

  std::optional<Error> err;
  {
    std::jthread reader([&] {
      auto got = rx->RecvMany(batch, 60s);
      if (!got) err = got.error();
    });
    std::this_thread::sleep_for(20ms);
    rx->Close();
  }
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->Is(ErrClosed()));
}

// The stamps come only when asked for, and beside the size of a coalesced run: both control
// messages fit, so the run is still cut into its datagrams and each carries the run's stamp.
TEST(UDPBatchTest, ArrivalTimesOnlyWhenAskedForAndBesideCoalescing) {
  auto [rx, tx] = pair();
  DatagramBatch batch(4, kMaxCoalesced);
  ASSERT_TRUE(tx->SendTo(bytes("plain"), rx->LocalAddr()));
  ASSERT_TRUE(rx->RecvMany(batch, 2s));
  EXPECT_FALSE(batch.Arrival(0).has_value());

  ASSERT_TRUE(rx->EnableArrivalTimes());
  const bool coalescing = rx->EnableGRO().has_value();
  const auto before = std::chrono::system_clock::now();
  const std::vector<std::string> run(5, std::string(200, 'r'));
  ASSERT_TRUE(tx->SendMany(gather(run, std::vector<std::string>(run.size())), rx->LocalAddr()));
  size_t got = 0;
  while (got < run.size()) {
    auto n = rx->RecvMany(batch, 2s);
    ASSERT_TRUE(n) << n.error().Message();
    const auto read = std::chrono::system_clock::now();
    for (size_t i = 0; i < *n; ++i, ++got) {
      EXPECT_EQ(batch.Data(i).size(), 200u) << "coalescing " << coalescing;
      ASSERT_TRUE(batch.Arrival(i).has_value()) << i;
      EXPECT_GE(*batch.Arrival(i), before);
      EXPECT_LE(*batch.Arrival(i), read);
    }
  }
  EXPECT_EQ(got, run.size());
}

// More datagrams than one system call sends, each gathered from a header and a body, to an
// address and to the connected peer; they arrive whole and in order.
TEST(UDPBatchTest, SendManyGathersHeadAndBodyInOrder) {
  auto [rx, tx] = pair();
  ASSERT_TRUE(rx->GrowReadBuffer(1 << 20));
  auto dialed = UDPSocket::Dial(rx->LocalAddr());
  ASSERT_TRUE(dialed);

  std::vector<std::string> heads, bodies;
  for (int i = 0; i < 150; ++i) {
    heads.push_back(i % 10 == 0 ? "" : "H" + std::to_string(i) + ":");
    bodies.push_back(std::string(static_cast<size_t>(i % 7), 'b'));
  }
  const std::vector<OutDatagram> out = gather(heads, bodies);

  for (UDPSocket* sender : {tx.get(), dialed->get()}) {
    SCOPED_TRACE(sender == tx.get() ? "to an address" : "to the connected peer");
    auto sent = sender->SendMany(out, sender == tx.get() ? rx->LocalAddr() : Addr());
    ASSERT_TRUE(sent) << sent.error().Message();
    EXPECT_EQ(*sent, out.size());
    expectReceived(*rx, heads, bodies, sender->LocalAddr(), 64);
  }

  tx->Close();
  auto closed = tx->SendMany(out, rx->LocalAddr());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(ErrClosed()));
}

// Runs of one size may leave as one segmented message each; every datagram still arrives on its
// own, whole and in order: a run longer than one message carries, a run ended by a shorter
// datagram, a longer one after a run, an empty one, and a short run at the end.
// Whether the receiver reads them one by one or lets the kernel coalesce each run into one message
// (which the batch cuts up again), every datagram comes out whole, in order.
TEST(UDPBatchTest, SendManyRunsOfOneSizeArriveAsSeparateDatagrams) {
  std::vector<size_t> sizes(150, 1200);
  for (size_t extra : {700, 900, 900, 900, 1000, 0, 20, 20, 20}) sizes.push_back(extra);
  std::vector<std::string> heads, bodies;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string d = std::to_string(i) + ":";
    d.resize(sizes[i], static_cast<char>('a' + i % 26));
    d.resize(sizes[i]);  // the empty one stays empty
    const size_t cut = std::min<size_t>(d.size(), 8);
    heads.push_back(d.substr(0, cut));
    bodies.push_back(d.substr(cut));
  }
  const std::vector<OutDatagram> out = gather(heads, bodies);
  for (const bool coalesce : {false, true}) {
    auto [rx, tx] = pair();
    ASSERT_TRUE(rx->GrowReadBuffer(4 << 20));
    if (coalesce) {
      ASSERT_TRUE(rx->EnableGRO());
    }
    auto sent = tx->SendMany(out, rx->LocalAddr());
    ASSERT_TRUE(sent) << sent.error().Message();
    EXPECT_EQ(*sent, out.size());
    expectReceived(*rx, heads, bodies, tx->LocalAddr(), coalesce ? kMaxCoalesced : 2048);
  }
}

TEST(UDPBatchTest, GrowBuffersReportTheKernelsSize) {
  auto [rx, tx] = pair();
  int before = 0;
  socklen_t len = sizeof before;
  ASSERT_EQ(::getsockopt(rx->fd(), SOL_SOCKET, SO_RCVBUF, &before, &len), 0);
  auto got = rx->GrowReadBuffer(8 << 20);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_GE(*got, before);
  auto sent = tx->GrowWriteBuffer(4 << 20);
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_GT(*sent, 0);
}

// A batch's megabyte of slots is not heap memory: a block that size, freed at the end of a run,
// stays in the allocator's arena of the thread that freed it, and the next run's reader thread
// takes a megabyte of its own from another arena, so resident memory grew with every run.
TEST(DatagramBatch, SlotsAreNotHeldInTheHeap) {
  const int64_t before = testfixtures::HeapInUse();
  if (before < 0) GTEST_SKIP() << "no heap figure on this system";
  DatagramBatch batch(16, kMaxCoalesced);
  EXPECT_LT(testfixtures::HeapInUse() - before, 64 * 1024);
  EXPECT_EQ(batch.Capacity(), 16u);
}

}  // namespace
}  // namespace tavix::base::net
