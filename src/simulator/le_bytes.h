// Little-endian reads and writes at byte offsets, for MAVLink payloads. The caller checks that
// the offset and width fit. Pure, any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace tavix::simulator::le {

template <class T>
void put(std::span<uint8_t> buf, size_t off, T value) {
  using U = std::make_unsigned_t<std::conditional_t<
      std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>>;
  U bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (size_t i = 0; i < sizeof bits; ++i) buf[off + i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <class T>
T get(std::span<const uint8_t> buf, size_t off) {
  using U = std::make_unsigned_t<std::conditional_t<
      std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>>;
  U bits = 0;
  for (size_t i = 0; i < sizeof bits; ++i) bits |= static_cast<U>(U{buf[off + i]} << (8 * i));
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace tavix::simulator::le
