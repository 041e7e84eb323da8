#include "fec/seq_index.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace tavix::fec {

// At most half full, so every probe run ends at an empty entry.
SeqIndex::SeqIndex(size_t slots)
    : table_(std::bit_ceil(std::max<size_t>(2 * slots, 2))), mask_(table_.size() - 1) {}

// In Robin Hood order, meeting an entry closer to its first choice than `seq` would be to its
// own means `seq` is not further along.
size_t SeqIndex::position(uint16_t seq) const {
  size_t i = home(seq);
  for (size_t d = 0; table_[i].slot != empty; ++d, i = (i + 1) & mask_) {
    if (table_[i].seq == seq) return i;
    if (displacement(i) < d) break;
  }
  return table_.size();
}

size_t SeqIndex::Find(uint16_t seq) const {
  const size_t i = position(seq);
  return i == table_.size() ? npos : table_[i].slot;
}

// The entry being placed takes the place of any entry closer to its first choice, which then
// goes on along the run in its stead.
void SeqIndex::Insert(uint16_t seq, size_t slot) {
  entry placing{.slot = static_cast<uint32_t>(slot), .seq = seq};
  size_t i = home(seq);
  for (size_t d = 0; table_[i].slot != empty; ++d, i = (i + 1) & mask_) {
    const size_t resident = displacement(i);
    if (resident < d) {
      std::swap(table_[i], placing);
      d = resident;
    }
  }
  table_[i] = placing;
}

// Backward-shift removal: the entries after the hole that are not in their first choice move
// one back, so the order holds and no marker of a removed entry is left behind.
void SeqIndex::Erase(uint16_t seq) {
  size_t hole = position(seq);
  if (hole == table_.size()) return;
  for (size_t j = (hole + 1) & mask_; table_[j].slot != empty && displacement(j) > 0;
       j = (j + 1) & mask_) {
    table_[hole] = table_[j];
    hole = j;
  }
  table_[hole].slot = empty;
}

}  // namespace tavix::fec
