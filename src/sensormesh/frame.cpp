/*
 * Turns radio bytes into decoded frames and wraps outgoing payloads. Serial bytes run through a
 * state machine that keeps its place between calls, while a bare payload skips it; both end in
 * makeFrame, which decodes the record and then the summary. Outgoing framing shares no state with
 * either path.
 */
#include "sensormesh/frame.h"

#include <fmt/format.h>

#include <utility>

#include "base/byte_order.h"
#include "sensormesh/summary.h"

namespace tavix::sensormesh {

std::string pktName(uint8_t code) {
  switch (code) {
    case pktOK:
      return "OK";
    case pktError:
      return "ERROR";
    case pktContactStart:
      return "CONTACT_START";
    case pktContact:
      return "CONTACT";
    case pktContactEnd:
      return "CONTACT_END";
    case pktSelfInfo:
      return "SELF_INFO";
    case pktMsgSent:
      return "MSG_SENT";
    case pktContactMsgRecv:
      return "CONTACT_MSG";
    case pktChannelMsgRecv:
      return "CHANNEL_MSG";
    case pktCurrentTime:
      return "CURRENT_TIME";
    case pktNoMoreMsgs:
      return "NO_MORE_MSGS";
    case pktBattery:
      return "BATTERY";
    case pktDeviceInfo:
      return "DEVICE_INFO";
    case pktContactMsgRecvV3:
      return "CONTACT_MSG_V3";
    case pktChannelMsgRecvV3:
      return "CHANNEL_MSG_V3";
    case pktChannelInfo:
      return "CHANNEL_INFO";
    case pktChannelDataRecv:
      return "CHANNEL_DATA";
    case pktAdvertisement:
      return "ADVERT";
    case pktAck:
      return "ACK";
    case pktMessagesWaiting:
      return "MSGS_WAITING";
    case pktLoginSuccess:
      return "LOGIN_OK";
    case pktLoginFail:
      return "LOGIN_FAIL";
    case pktLogData:
      return "LOG_DATA";
    case pktNewAdvert:
      return "NEW_ADVERT";
    case pktTelemetryResp:
      return "TELEMETRY";
    default:
      return fmt::format("0x{:02X}", code);
  }
}

namespace {

// The payload must not be empty, because its first byte is read as the type: Push refuses length 0
// and DecodeFrame checks first. The payload is moved last, after the record and summary have read
// it.
Frame makeFrame(Bytes payload, WallClock::time_point at) {
  Frame f;
  f.At = at;
  f.Type = payload[0];
  f.Record = DecodeFrameRecord(payload);
  f.Summary = summaryOf(payload, f.Record);
  f.Payload = std::move(payload);
  return f;
}

}  // namespace

Deframer::Deframer(ClockFn now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return WallClock::now(); };
}

std::vector<Frame> Deframer::Push(std::span<const uint8_t> bytes) {
  std::vector<Frame> out;
  for (uint8_t c : bytes) {
    switch (state_) {
      case stIdle:
        if (c == frameStartIn) state_ = stLenLo;
        break;
      case stLenLo:
        want_ = c;
        state_ = stLenHi;
        break;
      case stLenHi:
        // The high byte adds 256 per unit: bytes 176, 0 give 176 and pass, while 0, 1 give 256 and
        // are refused.
        want_ = static_cast<uint16_t>(want_ | c << 8);
        buf_.clear();
        // Zero must be refused here because stBody appends a byte before comparing sizes and would
        // never match it. The body of a refused frame is not skipped; scanning for a start byte
        // resumes with the next byte.
        state_ = (want_ == 0 || want_ > maxFrameSize) ? stIdle : stBody;
        break;
      case stBody:
        buf_.push_back(c);
        if (buf_.size() == want_) {
          out.push_back(makeFrame(Bytes(buf_.begin(), buf_.end()), now_()));
          state_ = stIdle;
        }
        break;
    }
  }
  return out;
}

std::optional<Frame> DecodeFrame(std::span<const uint8_t> payload, WallClock::time_point at) {
  if (payload.empty()) return std::nullopt;
  return makeFrame(Bytes(payload.begin(), payload.end()), at);
}

Bytes frameCmd(std::span<const uint8_t> payload) {
  Bytes out;
  // Three extra bytes hold the start byte and the u16 length, which counts the payload alone.
  out.reserve(payload.size() + 3);
  out.push_back(frameStartOut);
  base::AppendLE<uint16_t>(out, static_cast<uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace tavix::sensormesh
