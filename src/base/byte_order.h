// Multi-byte integers and IEEE floats in big-endian (network) or little-endian order: read or
// written at a byte offset into a span, or appended to a byte vector. Every codec of the program
// turns its fields into bytes and back through these, so the order is written in one place.
//
// Bounds are the caller's: a Load or Store touches exactly the field's bytes starting at `at`,
// which the caller has checked lie inside the span, as it checks a packet's length before reading
// its fields. Floats travel by their bit pattern. The width of a stored or appended field is
// always named (`AppendBE<uint16_t>(out, port)`), so a wider argument never widens the wire.
//
// Inline, no allocation except Append's growth, nothing throws or fails: the packet paths pay only
// for the byte moves. Pure functions; any thread.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace tavix::base {

// The field types a byte-order helper reads and writes: integers of 1, 2, 4 or 8 bytes (not bool,
// whose bytes other than 0 and 1 are no value) and float or double.
template <class T>
concept WireScalar = (std::integral<T> && !std::same_as<T, bool>) || std::same_as<T, float> ||
                     std::same_as<T, double>;

namespace byte_order_internal {

// The unsigned integer of T's size, which carries T's bytes.
template <class T>
using Bits = std::make_unsigned_t<std::conditional_t<
    std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>>;

template <WireScalar T, std::endian Order>
inline T load(const uint8_t* p) {
  Bits<T> bits;
  std::memcpy(&bits, p, sizeof bits);
  if constexpr (Order != std::endian::native) bits = std::byteswap(bits);
  return std::bit_cast<T>(bits);
}

template <WireScalar T, std::endian Order>
inline void store(uint8_t* p, T v) {
  Bits<T> bits = std::bit_cast<Bits<T>>(v);
  if constexpr (Order != std::endian::native) bits = std::byteswap(bits);
  std::memcpy(p, &bits, sizeof bits);
}

template <WireScalar T, std::endian Order>
inline void append(std::vector<uint8_t>& out, T v) {
  // Grown then written in place: g++ 12 at -O2 misreads an insert of a small array as an
  // out-of-bounds copy and warns.
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  store<T, Order>(out.data() + at, v);
}

}  // namespace byte_order_internal

// The value of type T whose bytes start at b[at].
template <WireScalar T>
inline T LoadBE(std::span<const uint8_t> b, size_t at) {
  return byte_order_internal::load<T, std::endian::big>(b.data() + at);
}
template <WireScalar T>
inline T LoadLE(std::span<const uint8_t> b, size_t at) {
  return byte_order_internal::load<T, std::endian::little>(b.data() + at);
}

// Writes v's bytes at b[at]; the bytes around them are left as they were.
template <WireScalar T>
inline void StoreBE(std::span<uint8_t> b, size_t at, std::type_identity_t<T> v) {
  byte_order_internal::store<T, std::endian::big>(b.data() + at, v);
}
template <WireScalar T>
inline void StoreLE(std::span<uint8_t> b, size_t at, std::type_identity_t<T> v) {
  byte_order_internal::store<T, std::endian::little>(b.data() + at, v);
}

// Adds v's bytes at the end of `out`.
template <WireScalar T>
inline void AppendBE(std::vector<uint8_t>& out, std::type_identity_t<T> v) {
  byte_order_internal::append<T, std::endian::big>(out, v);
}
template <WireScalar T>
inline void AppendLE(std::vector<uint8_t>& out, std::type_identity_t<T> v) {
  byte_order_internal::append<T, std::endian::little>(out, v);
}

// Three-byte unsigned fields (a MAVLink message id, a packed coordinate), in the low 24 bits.
inline uint32_t LoadBE24(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} << 16 | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]};
}
inline uint32_t LoadLE24(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16;
}
// Writes v's low 24 bits; the top byte is dropped.
inline void StoreLE24(std::span<uint8_t> b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
  b[at + 2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace tavix::base
