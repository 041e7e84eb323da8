/*
 * Wraps OpenSSL's digests, HMAC and random source, and converts bytes to and from hex and base64
 * text. Failures take two paths: a library call that fails prints a line and aborts the process,
 * while malformed text comes back as a failed Result that the caller must handle. Both base64
 * forms run through one encoder and one decoder, told apart by an alphabet and a padding flag, so
 * a change there affects both. No function keeps mutable state between calls.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"

namespace tavix::base {
namespace {

// N must be the digest size of `md`, since EVP_Digest writes that many bytes into `out` before the
// length is compared.
template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  // EVP_Digest fails only on allocation failure or a broken provider; neither can be recovered.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    std::fputs("tavix: digest failed\n", stderr);
    std::abort();
  }
  return out;
}

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string EncodeBase64(std::span<const uint8_t> data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 3 because size() - 3 would wrap round for inputs shorter than three bytes.
  // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // One left-over byte makes two characters and two make three, with the missing low bits zero
    // as the decoder demands: 0x4D gives 19 and 16, so "TQ" or, padded, "TQ==".
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// The bound of 64 leaves out the array's terminating zero, so a NUL character gives -1, as does
// '='.
int DigitValue(char c, const char* alphabet) {
  for (int i = 0; i < 64; ++i) {
    if (alphabet[i] == c) return i;
  }
  return -1;
}

// Strict decoding: every character must come from the alphabet, padding (when required) must be
// exact, and the unused low bits of the last character must be zero, so each value has exactly
// one accepted text.
Result<Bytes> DecodeBase64(std::string_view text, const char* alphabet, bool padded) {
  if (padded) {
    if (text.size() % 4 != 0) return Fail("illegal base64 data: length is not a multiple of 4");
    // At most two '=' are stripped; a third stays in the text and fails the alphabet lookup.
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  // A lone last character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return Fail("illegal base64 data: truncated input");
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  // `acc` holds the bits not yet written out and `bits` counts them. "TQ" builds 1232 in 12 bits,
  // writes 1232 >> 4 = 0x4D and keeps four zero bits; "TR" would keep a 1 and be refused after the
  // loop.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int d = DigitValue(text[i], alphabet);
    if (d < 0) return Fail(fmt::format("illegal base64 data at input byte {}", i));
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return Fail("illegal base64 data: non-zero trailing bits");
  return out;
}

}  // namespace

std::array<uint8_t, 32> HMACSHA256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  // HMAC() accepts a null key pointer only with length 0; give it a valid pointer regardless.
  static const uint8_t kEmpty = 0;
  const void* key_ptr = key.empty() ? &kEmpty : key.data();
  if (HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &len) == nullptr ||
      len != out.size()) {
    std::fputs("tavix: HMAC-SHA256 failed\n", stderr);
    std::abort();
  }
  return out;
}

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) {
  return Digest<32>(EVP_sha256(), data);
}

std::array<uint8_t, 16> Md5(std::span<const uint8_t> data) { return Digest<16>(EVP_md5(), data); }

// The time taken depends on the lengths but not on where the contents differ. Two empty spans are
// equal.
bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void RandomBytes(std::span<uint8_t> out) {
  // RAND_bytes takes an int length.
  constexpr size_t kChunk = size_t{1} << 30;
  // `done` may step past the end on the last round, but the subtraction runs only while it is
  // below size(). An empty span makes no call.
  for (size_t done = 0; done < out.size(); done += kChunk) {
    size_t n = std::min(kChunk, out.size() - done);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) {
      std::fputs("tavix: secure random source failed\n", stderr);
      std::abort();
    }
  }
}

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  RandomBytes(std::span<uint8_t>(out));
  return out;
}

std::string HexEncode(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Fail("invalid hex: odd length");
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = ascii::hexValue(text[i]);
    int lo = ascii::hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? text[i] : text[i + 1];
      // The cast keeps a byte above 0x7F from printing as a negative number where char is signed.
      return Fail(fmt::format("invalid hex digit {:#x}", static_cast<uint8_t>(bad)));
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string Base64Encode(std::span<const uint8_t> data) {
  return EncodeBase64(data, kStdAlphabet, true);
}

Result<Bytes> Base64Decode(std::string_view text) { return DecodeBase64(text, kStdAlphabet, true); }

std::string Base64URLEncode(std::span<const uint8_t> data) {
  return EncodeBase64(data, kURLAlphabet, false);
}

// Padding is refused here, not skipped: "TQ" decodes, while "TQ==" fails at byte 2.
Result<Bytes> Base64URLDecode(std::string_view text) {
  return DecodeBase64(text, kURLAlphabet, false);
}

}  // namespace tavix::base
