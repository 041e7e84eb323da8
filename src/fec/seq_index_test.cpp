#include "fec/seq_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tavix::fec {
namespace {

// The index used as the decoder uses it (a ring of `slots`, the oldest number forgotten to make
// room), checked after every step against a plain map, for number streams that run in order,
// jump about, repeat and wrap.
TEST(SeqIndexTest, AgreesWithAMapOverLongRuns) {
  struct Case {
    std::string name;
    size_t slots;
    std::function<uint16_t(std::mt19937&, uint16_t prev)> next;
  };
  const std::vector<Case> cases = {
      {"in order through the wrap", 64,
       [](std::mt19937&, uint16_t prev) -> uint16_t { return prev + 1; }},
      {"reordered and repeated", 64,
       [](std::mt19937& r, uint16_t prev) -> uint16_t { return prev + r() % 5 - 1; }},
      {"anywhere", 64, [](std::mt19937& r, uint16_t) -> uint16_t { return r(); }},
      {"a few numbers, one slot", 1, [](std::mt19937& r, uint16_t) -> uint16_t { return r() % 3; }},
      // Numbers far apart by multiples of a power of two: the same low bits every time.
      {"strided", 16, [](std::mt19937& r, uint16_t) -> uint16_t { return (r() % 40) * 1024; }},
      {"the whole number space", 65536,
       [](std::mt19937& r, uint16_t prev) -> uint16_t { return prev + 1 + r() % 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeqIndex index(c.slots);
    std::map<uint16_t, size_t> want;
    std::deque<uint16_t> order;  // oldest first
    std::mt19937 rng(7);
    uint16_t seq = 65500;
    size_t head = 0;
    for (int step = 0; step < 200'000; ++step) {
      seq = c.next(rng, seq);
      const size_t found = index.Find(seq);
      const auto it = want.find(seq);
      ASSERT_EQ(found != SeqIndex::npos, it != want.end()) << "step " << step << " seq " << seq;
      if (found != SeqIndex::npos) {
        ASSERT_EQ(found, it->second);
        continue;
      }
      if (order.size() == c.slots) {
        index.Erase(order.front());
        want.erase(order.front());
        order.pop_front();
      }
      index.Insert(seq, head);
      want[seq] = head;
      order.push_back(seq);
      head = (head + 1) % c.slots;
    }
    for (const auto& [s, slot] : want) ASSERT_EQ(index.Find(s), slot) << s;
    // Erasing a number not held changes nothing; erasing all leaves nothing found.
    for (uint32_t s = 0; s < 65536; s += 97) {
      if (!want.contains(static_cast<uint16_t>(s))) index.Erase(static_cast<uint16_t>(s));
    }
    for (const auto& [s, slot] : want) ASSERT_EQ(index.Find(s), slot) << s;
    for (const auto& [s, slot] : want) index.Erase(s);
    for (const auto& [s, slot] : want) ASSERT_EQ(index.Find(s), SeqIndex::npos) << s;
  }
}

}  // namespace
}  // namespace tavix::fec
