/*
 * Turns a datagram into a Message by choosing the header layout from its first byte. Each layout
 * checks the length byte against the datagram's size before it cuts out the payload. The payload
 * is a view, not a copy, so the datagram's buffer must outlive the Message.
 */
#include "mavlink/frame.h"

#include "base/byte_order.h"

namespace tavix::mavlink {
namespace {

constexpr size_t kMinFrame = 8;
constexpr size_t kV1Overhead = 8;   // 6 header bytes, 2 checksum bytes
constexpr size_t kV2Overhead = 12;  // 10 header bytes, 2 checksum bytes

}  // namespace

const base::Error& ErrTooShort() {
  static const base::Error err("packet too short");
  return err;
}

const base::Error& ErrInvalidMagic() {
  static const base::Error err("invalid magic byte");
  return err;
}

base::Result<Message> Parse(std::span<const uint8_t> data) {
  // Comes before the switch because data[0] must exist; a short datagram therefore gives
  // ErrTooShort whatever its first byte is.
  if (data.size() < kMinFrame) return base::Fail(ErrTooShort());
  Message m;
  switch (data[0]) {
    case 0xFE:
      m.Version = 1;
      m.Len = data[1];
      // The sum is computed in size_t, so a length of 255 needs 263 bytes and does not wrap at 8
      // bits. Extra bytes after the frame are accepted.
      if (data.size() < m.Len + kV1Overhead) return base::Fail(ErrTooShort());
      m.Seq = data[2];
      m.SysID = data[3];
      m.CompID = data[4];
      m.MsgID = data[5];
      m.Payload = data.subspan(6, m.Len);
      return m;
    case 0xFD:
      if (data.size() < kV2Overhead) return base::Fail(ErrTooShort());
      m.Version = 2;
      m.Len = data[1];
      if (data.size() < m.Len + kV2Overhead) return base::Fail(ErrTooShort());
      m.Seq = data[4];
      m.SysID = data[5];
      m.CompID = data[6];
      // The id fills bytes 7 to 9, low byte first: 03 02 01 is 0x010203.
      m.MsgID = base::LoadLE24(data, 7);
      m.Payload = data.subspan(10, m.Len);
      return m;
    default:
      return base::Fail(ErrInvalidMagic());
  }
}

}  // namespace tavix::mavlink
