// SeqIndex finds the window slot that holds an RTP sequence number: an open-addressing table
// of at least twice as many entries as the window has slots, so that making it costs what the
// window costs rather than the 65536 possible numbers. A number's first choice is the entry of its
// low bits, so a stream's consecutive numbers each sit in their own first choice and every
// operation on them touches one or two entries. Collisions are resolved by linear probing kept in
// Robin Hood order (along a run, entries sit no further from their first choice than later ones),
// which lets a search for a missing number and a removal stop early; whatever numbers arrive, no
// operation walks more entries than the window holds numbers.
//
// Not thread-safe; the decoder calls it under its own lock. Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavix::fec {

class SeqIndex {
 public:
  // Room for `slots` numbers at once (1 to 65536).
  explicit SeqIndex(size_t slots);

  static constexpr size_t npos = SIZE_MAX;

  // The slot recorded for `seq`, or npos when it is not held. (A plain number: an optional
  // returned through memory cost a recovery more than its XOR.)
  size_t Find(uint16_t seq) const;
  // Records `seq` at `slot`. `seq` is not held yet and fewer than `slots` numbers are.
  void Insert(uint16_t seq, size_t slot);
  // Forgets `seq`; nothing happens when it is not held.
  void Erase(uint16_t seq);

 private:
  static constexpr uint32_t empty = UINT32_MAX;
  struct entry {
    uint32_t slot = empty;
    uint16_t seq = 0;
  };
  size_t home(uint16_t seq) const { return seq & mask_; }
  // How far the entry at `pos` sits past its first choice.
  size_t displacement(size_t pos) const { return (pos - home(table_[pos].seq)) & mask_; }
  // Where `seq` sits, or the table's size when it is not held.
  size_t position(uint16_t seq) const;

  std::vector<entry> table_;
  size_t mask_;
};

}  // namespace tavix::fec
