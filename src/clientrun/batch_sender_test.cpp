#include "clientrun/batch_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "clientrun/client_harness_test.h"

namespace tavix::clientrun {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

// A player on loopback and a socket connected to it.
struct PlayerLink {
  PlayerLink() {
    auto p = base::net::UDPSocket::Bind("127.0.0.1:0");
    EXPECT_TRUE(p);
    player = std::move(*p);
    auto c = base::net::UDPSocket::Dial(player->LocalAddr());
    EXPECT_TRUE(c);
    conn = std::move(*c);
  }
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout = 2s) {
    return testsupport::ReceiveOne(*player, timeout);
  }
  std::unique_ptr<base::net::UDPSocket> player, conn;
};

Bytes filled(uint8_t tag, size_t size) {
  Bytes b(size, tag);
  if (size > 1) b[1] = static_cast<uint8_t>(size);
  return b;
}

// Runs of one size (segmented sends, a shorter last one), lone sizes, and copies among them,
// more copies than fit the copy buffer's first growth: the player gets them all, in order, with
// the bytes each had when it was queued; the next batch starts empty.
TEST(BatchSender, SendsQueuedAndCopiedDatagramsInOrderAndReusesItsBuffers) {
  PlayerLink link;
  BatchSender sender;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<Bytes> kept;  // the datagrams queued by reference, alive until Send
    kept.reserve(64);
    std::vector<Bytes> want;
    uint8_t tag = static_cast<uint8_t>(round * 100);
    auto queue = [&](size_t size) {
      kept.push_back(filled(tag++, size));
      sender.Queue(kept.back());
      want.push_back(kept.back());
    };
    auto queueCopy = [&](size_t size) {
      Bytes scratch = filled(tag++, size);
      sender.QueueCopy(scratch);
      want.push_back(scratch);
      std::fill(scratch.begin(), scratch.end(), 0xee);  // the caller's buffer is reused at once
    };
    for (int i = 0; i < 3; ++i) queue(300);
    queue(100);
    queueCopy(300);
    queueCopy(1400);
    for (int i = 0; i < 3; ++i) queue(500);
    for (int i = 0; i < 20; ++i) queueCopy(40 + static_cast<size_t>(round));
    queue(500);
    queue(7);
    EXPECT_FALSE(sender.Empty());
    EXPECT_EQ(sender.Send(*link.conn), want.size());
    EXPECT_TRUE(sender.Empty());
    for (size_t i = 0; i < want.size(); ++i) {
      auto got = link.Receive();
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(*got, want[i]) << i;
    }
  }
  EXPECT_EQ(sender.Send(*link.conn), 0u);
  EXPECT_FALSE(link.Receive(100ms));
}

// A datagram the socket refuses (too large for UDP) is dropped and the ones behind it still
// go; a closed socket takes nothing and the queue is emptied all the same.
TEST(BatchSender, ARefusedDatagramIsDroppedAndTheRestStillGo) {
  PlayerLink link;
  BatchSender sender;
  const Bytes a = filled(1, 200), huge = filled(2, 70000), b = filled(3, 200);
  sender.Queue(a);
  sender.Queue(huge);
  sender.QueueCopy(b);
  sender.Queue(b);
  EXPECT_EQ(sender.Send(*link.conn), 3u);
  EXPECT_EQ(link.Receive(), a);
  EXPECT_EQ(link.Receive(), b);
  EXPECT_EQ(link.Receive(), b);

  link.conn->Close();
  sender.Queue(a);
  sender.QueueCopy(b);
  EXPECT_EQ(sender.Send(*link.conn), 0u);
  EXPECT_TRUE(sender.Empty());
  EXPECT_FALSE(link.Receive(100ms));
}

}  // namespace
}  // namespace tavix::clientrun
