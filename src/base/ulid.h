// ULID identifiers: 26 characters of Crockford base32 holding a 48-bit millisecond time and
// 80 random bits. Identifiers made later sort after earlier ones (to the millisecond).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace tavix::base {

std::string NewULID();
std::string MakeULID(std::chrono::system_clock::time_point t,
                     const std::array<uint8_t, 10>& entropy);

}  // namespace tavix::base
