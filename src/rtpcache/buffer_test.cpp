#include "rtpcache/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "fixtures/heap_in_use.h"
#include "fixtures/media/rtp_packet.h"

namespace tavix::rtpcache {
namespace {

// `tag` fills the timestamp and the 4-byte payload, so copies of one number can be told apart.
std::vector<uint8_t> rtp(uint16_t seq, uint32_t ssrc = 7, uint8_t tag = 0) {
  return testing::media::MakeRTP(seq, ssrc, tag * 0x01010101u, 96, std::vector<uint8_t>(4, tag));
}

enum class Want { Found, Evicted, NotFound };

void expectGet(const Buffer& b, uint32_t ssrc, uint16_t seq, Want want) {
  auto got = b.Get(ssrc, seq);
  switch (want) {
    case Want::Found:
      ASSERT_TRUE(got) << seq;
      EXPECT_EQ(*got, rtp(seq, ssrc));
      break;
    case Want::Evicted:
      ASSERT_FALSE(got) << seq;
      EXPECT_TRUE(got.error().Is(ErrEvicted())) << seq;
      EXPECT_EQ(got.error().Message(), "rtpcache: packet evicted");
      break;
    case Want::NotFound:
      ASSERT_FALSE(got) << seq;
      EXPECT_TRUE(got.error().Is(ErrNotFound())) << seq;
      EXPECT_EQ(got.error().Message(), "rtpcache: not found");
      break;
  }
}

TEST(BufferTest, EvictedVersusNotFound) {
  Buffer b(4);
  for (uint16_t s = 10; s <= 14; ++s) ASSERT_TRUE(b.PutRTP(rtp(s)));
  expectGet(b, 7, 10, Want::Evicted);
  expectGet(b, 7, 15, Want::NotFound);
  expectGet(b, 7, 12, Want::Found);
  expectGet(b, 7, 11, Want::Found);
  expectGet(b, 8, 12, Want::NotFound);  // unknown SSRC is never evicted
  expectGet(b, 8, 1, Want::NotFound);
}

TEST(BufferTest, EvictionAcrossTheWrap) {
  Buffer b(4);
  for (uint16_t s : {65534, 65535, 0, 1, 2}) b.PutRTP(rtp(s));
  expectGet(b, 7, 65534, Want::Evicted);
  expectGet(b, 7, 3, Want::NotFound);
  expectGet(b, 7, 65535, Want::Found);
  expectGet(b, 7, 2, Want::Found);
}

// A stream's slot block and number index (1.5 MB and 256 KB at the proxy's 1024 slots) are not
// heap memory: freed at the end of a run, they stayed in the allocator's arena of the tunnel's
// thread, and every run's new thread took another pair, so resident memory grew with every run.
TEST(BufferTest, AStreamsSlotsAreNotHeldInTheHeap) {
  Buffer b(1024);
  const int64_t before = testfixtures::HeapInUse();
  if (before < 0) GTEST_SKIP() << "no heap figure on this system";
  ASSERT_TRUE(b.PutRTP(rtp(100)));
  EXPECT_LT(testfixtures::HeapInUse() - before, 128 * 1024);
  expectGet(b, 7, 100, Want::Found);
  expectGet(b, 7, 101, Want::NotFound);  // the index reads as zero where nothing was written
}

TEST(BufferTest, NewestCopyWinsAndCopiesAreIndependent) {
  Buffer b(8);
  b.Put(7, 5, rtp(5, 7, 0xaa));
  b.Put(7, 5, rtp(5, 7, 0xbb));
  auto got = b.Get(7, 5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->back(), 0xbb);
  (*got)[15] = 0;
  EXPECT_EQ(b.Get(7, 5)->back(), 0xbb);
  b.Put(7, 6, {});  // empty: ignored
  expectGet(b, 7, 6, Want::NotFound);
}

// The retransmission path's look-up: the copy lands in the caller's buffer, in its storage when
// that is large enough; a failed look-up leaves the buffer as it was.
TEST(BufferTest, GetIntoReusesTheCallersBufferAndLeavesItOnFailure) {
  Buffer b(4);
  for (uint16_t s = 10; s <= 14; ++s) b.PutRTP(rtp(s, 7, static_cast<uint8_t>(s)));
  std::vector<uint8_t> out;
  out.reserve(2048);
  const uint8_t* storage = out.data();
  ASSERT_TRUE(b.GetInto(7, 13, out));
  EXPECT_EQ(out, *b.Get(7, 13));
  EXPECT_EQ(out.data(), storage);
  const auto kept = out;
  for (uint16_t s : {10, 15}) {
    auto st = b.GetInto(7, s, out);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(s == 10 ? ErrEvicted() : ErrNotFound()));
    EXPECT_EQ(out, kept);
  }
}

// Packets of every size come back whole, as a slot goes from a short packet to a long one (past
// the room a slot has in the stream's block) and back.
TEST(BufferTest, PacketsOfAnySizeComeBackWholeWhateverTheSlotHeldBefore) {
  Buffer b(2);
  const size_t sizes[] = {100, 3000, 1500, 1501, 20, 65000, 1200};
  std::vector<std::vector<uint8_t>> put;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const auto seq = static_cast<uint16_t>(i + 1);
    put.push_back(testing::media::MakeRTPFilled(seq, 7, 96, sizes[i] - 12));
    put.back().back() = static_cast<uint8_t>(i);
    b.Put(7, seq, put.back());
    for (size_t k = i > 0 ? i - 1 : 0; k <= i; ++k) {
      auto got = b.Get(7, static_cast<uint16_t>(k + 1));
      ASSERT_TRUE(got) << i << " " << k;
      EXPECT_EQ(*got, put[k]) << i << " " << k;
    }
  }
}

TEST(BufferTest, OnlyRTPVersion2IsStoredOrRecognised) {
  Buffer b(8);
  std::vector<uint8_t> rtcp = {0x80, 200, 0, 1, 0, 0, 0, 7};
  auto v1 = rtp(9);
  v1[0] = 0x40;
  EXPECT_FALSE(b.PutRTP(rtcp));
  EXPECT_FALSE(b.PutRTP(v1));
  EXPECT_FALSE(b.HasRTP(rtcp));
  EXPECT_FALSE(b.HasRTP(v1));
  EXPECT_FALSE(b.HasRTP(rtp(9)));
  b.PutRTP(rtp(9));
  EXPECT_TRUE(b.HasRTP(rtp(9)));
  EXPECT_FALSE(b.HasRTP(rtp(9, 8)));
}

// The look-up is indexed by number; a plain list of what the ring holds, searched newest first,
// is the meaning it must keep. Numbers from a small range repeat often, so copies of one number
// are overwritten, evicted while a newer copy stays, and evicted with nothing newer left.
TEST(BufferTest, IndexedLookupMatchesNewestFirstSearch) {
  for (size_t cap : {1, 3, 8}) {
    SCOPED_TRACE(cap);
    Buffer b(cap);
    std::deque<std::pair<uint16_t, uint8_t>> held;  // (number, tag), oldest first
    std::mt19937 rng(static_cast<unsigned>(cap));
    for (int i = 0; i < 2000; ++i) {
      const auto seq = static_cast<uint16_t>(65530 + rng() % 12);  // across the wrap
      const auto tag = static_cast<uint8_t>(i);
      b.Put(7, seq, rtp(seq, 7, tag));
      held.emplace_back(seq, tag);
      if (held.size() > cap) held.pop_front();

      const auto probe = static_cast<uint16_t>(65530 + rng() % 12);
      auto it =
          std::find_if(held.rbegin(), held.rend(), [&](const auto& h) { return h.first == probe; });
      auto got = b.Get(7, probe);
      ASSERT_EQ(got.has_value(), it != held.rend()) << i << " " << probe;
      EXPECT_EQ(b.HasRTP(rtp(probe)), it != held.rend());
      if (got) {
        EXPECT_EQ(got->back(), it->second);
      }
    }
  }
}

}  // namespace
}  // namespace tavix::rtpcache
