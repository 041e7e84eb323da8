/*
 * Draws 16 random bytes and writes each as two hexadecimal digits.
 */
#include "cliauth/state.h"

#include <array>
#include <cstdint>

#include "base/crypto.h"

namespace tavix::cliauth {

base::Result<std::string> GenerateState() {
  std::array<uint8_t, 16> bytes{};
  base::RandomBytes(bytes);
  return base::HexEncode(bytes);
}

}  // namespace tavix::cliauth
