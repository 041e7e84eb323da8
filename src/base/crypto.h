// Hashes, MACs, random bytes and byte/text codecs over OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavix::base {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::array<uint8_t, 32> HMACSHA256(std::span<const uint8_t> key, std::span<const uint8_t> data);
std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data);
std::array<uint8_t, 16> Md5(std::span<const uint8_t> data);
// Constant-time comparison for MACs and tokens.
bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Fills `out` from the operating system's secure random source. Aborts if the source fails:
// continuing with predictable bytes would be worse.
void RandomBytes(std::span<uint8_t> out);
Bytes RandomBytes(size_t n);

std::string HexEncode(std::span<const uint8_t> data);  // lower case
Result<Bytes> HexDecode(std::string_view text);  // either case; error on odd length or bad digit

std::string Base64Encode(std::span<const uint8_t> data);     // standard alphabet, padded
Result<Bytes> Base64Decode(std::string_view text);           // standard alphabet, padded
std::string Base64URLEncode(std::span<const uint8_t> data);  // URL-safe, no padding
Result<Bytes> Base64URLDecode(std::string_view text);        // URL-safe, no padding

}  // namespace tavix::base
