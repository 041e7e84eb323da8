// Helpers shared by the socket tests of base::net.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavix::base::net::testsupport {

using namespace std::chrono_literals;

// Far below the waits being cut short, far above scheduling jitter under sanitizers.
constexpr auto kWakeBound = 2s;

inline std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string text(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

}  // namespace tavix::base::net::testsupport
