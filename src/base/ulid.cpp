#include "base/ulid.h"

#include <span>

#include "base/crypto.h"

namespace tavix::base {
namespace {

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr uint64_t kMaxTime = (uint64_t{1} << 48) - 1;

}  // namespace

std::string MakeULID(std::chrono::system_clock::time_point t,
                     const std::array<uint8_t, 10>& entropy) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // The field holds 48 bits from 1970 on; times outside it are pinned to its ends.
  uint64_t time = ms < 0 ? 0 : std::min(static_cast<uint64_t>(ms), kMaxTime);

  // 128 bits, big-endian: 48 bits of time then 80 of entropy.
  std::array<uint8_t, 16> bits{};
  for (int i = 0; i < 6; ++i) bits[i] = static_cast<uint8_t>(time >> (8 * (5 - i)));
  std::copy(entropy.begin(), entropy.end(), bits.begin() + 6);

  // 26 characters of 5 bits make 130 bits; the first character carries the top 3 bits only.
  std::string out(26, '0');
  for (int c = 0; c < 26; ++c) {
    int first_bit = c * 5 - 2;  // bit index from the top of the 128, may be negative
    unsigned v = 0;
    for (int b = first_bit; b < first_bit + 5; ++b) {
      v <<= 1;
      if (b >= 0) v |= (bits[b / 8] >> (7 - b % 8)) & 1u;
    }
    out[c] = kCrockford[v];
  }
  return out;
}

std::string NewULID() {
  std::array<uint8_t, 10> entropy{};
  RandomBytes(std::span<uint8_t>(entropy));
  return MakeULID(std::chrono::system_clock::now(), entropy);
}

}  // namespace tavix::base
