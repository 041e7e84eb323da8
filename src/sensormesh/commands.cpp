/*
 * Builds the byte sequences for the commands sent to the radio. Binary commands start from a fixed
 * head, append fields in wire order through a chained writer and end in `frameCmd`, which adds the
 * serial framing; the Bluetooth link later strips it again. Text commands bypass the writer and
 * carry no frame.
 */
#include "sensormesh/commands.h"

#include <cmath>
#include <initializer_list>

#include "base/byte_order.h"

namespace tavix::sensormesh {
namespace {

class PayloadWriter {
 public:
  PayloadWriter(std::initializer_list<uint8_t> head) : b_(head) {}
  PayloadWriter& u32(uint32_t v) {
    base::AppendLE<uint32_t>(b_, v);
    return *this;
  }
  PayloadWriter& bytes(std::span<const uint8_t> s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  PayloadWriter& text(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes framed() const { return frameCmd(b_); }

 private:
  Bytes b_;
};

// trunc(v × 1000 + 0.5), low 32 bits. A value that cannot be represented becomes 0 instead of
// an undefined conversion.
uint32_t thousandths(double v) {
  double t = std::trunc(v * 1000 + 0.5);
  // NaN and infinity are caught first, since they would slip past or defeat the range test. Going
  // through 64 bits keeps the narrowing defined: 869.525 gives 869525, while 4294967.296 gives
  // 2^32 and wraps to 0.
  if (!std::isfinite(t) || t < 0 || t >= 18446744073709551616.0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(t));
}

}  // namespace

Bytes cmdAppStart(std::string_view appName) {
  return PayloadWriter({0x01, 0, 0, 0, 0, 0, 0, 0}).text(appName).framed();
}
Bytes cmdSetDeviceTime(uint32_t epoch) { return PayloadWriter({0x06}).u32(epoch).framed(); }
Bytes cmdSetAutoadd(uint8_t bits) { return PayloadWriter({0x3A, bits}).framed(); }
Bytes cmdSelfAdvert(bool flood) {
  // The cast is required, because a non-constant int may not narrow inside a braced list.
  return PayloadWriter({0x07, static_cast<uint8_t>(flood ? 1 : 0)}).framed();
}
Bytes cmdDeviceQuery() { return PayloadWriter({0x16, 0x03}).framed(); }
Bytes cmdGetContacts() { return PayloadWriter({0x04}).framed(); }
Bytes cmdGetBattery() { return PayloadWriter({0x14}).framed(); }
Bytes CmdRemoveContact(const PublicKey& key) { return PayloadWriter({0x0F}).bytes(key).framed(); }
// The key is always 32 bytes, so the credential starts at offset 33 and runs to the end of the
// payload without a length or terminator.
Bytes cmdSendLogin(const PublicKey& key, std::string_view credential) {
  return PayloadWriter({0x1A}).bytes(key).text(credential).framed();
}
Bytes cmdSendTelemetryReq(const PublicKey& key) {
  return PayloadWriter({0x27, 0, 0, 0}).bytes(key).framed();
}
// Same head as the request above; the missing key is the only difference.
Bytes cmdSendSelfTelemetryReq() { return PayloadWriter({0x27, 0, 0, 0}).framed(); }

Bytes CmdSetRadioParams(double freqMHz, double bwKHz, uint8_t sf, uint8_t cr) {
  return PayloadWriter({0x0B})
      .u32(thousandths(freqMHz))
      .u32(thousandths(bwKHz))
      .bytes(std::array<uint8_t, 2>{sf, cr})
      .framed();
}

Bytes CliCmd(std::string_view text) {
  Bytes out(text.begin(), text.end());
  out.push_back('\r');
  out.push_back('\n');
  return out;
}

}  // namespace tavix::sensormesh
