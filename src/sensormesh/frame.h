// Framing of the companion radio protocol: the serial deframer, the one-payload decoder used for
// Bluetooth notifications, the Frame every other mesh type consumes, and the response codes.
// Both decoders decode the payload into the frame's Record (frame_record.h) and its Summary, so
// whoever receives a Frame reads what it says without parsing the bytes again.
//
// Serial traffic is framed as [start][length u16 little-endian][payload]; "<" starts frames to
// the radio, ">" frames from it. There is no checksum or escape: the deframer resynchronises on
// the start byte and drops frames announcing a length of 0 or above maxFrameSize, which also
// bounds what it buffers. Over Bluetooth LE each notification is one bare payload.
//
// Pure values; a Deframer belongs to one reader and is not shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sensormesh/bytes.h"
#include "sensormesh/frame_record.h"

namespace tavix::sensormesh {

using WallClock = std::chrono::system_clock;

constexpr uint8_t frameStartOut = '<';
constexpr uint8_t frameStartIn = '>';
constexpr uint8_t FrameStartOut = frameStartOut;
constexpr uint8_t FrameStartIn = frameStartIn;
constexpr size_t maxFrameSize = 176;

// Response and push codes (first payload byte of a radio-to-app frame).
constexpr uint8_t pktOK = 0;
constexpr uint8_t pktError = 1;
constexpr uint8_t pktContactStart = 2;
constexpr uint8_t pktContact = 3;
constexpr uint8_t pktContactEnd = 4;
constexpr uint8_t pktSelfInfo = 5;
constexpr uint8_t pktMsgSent = 6;
constexpr uint8_t pktContactMsgRecv = 7;
constexpr uint8_t pktChannelMsgRecv = 8;
constexpr uint8_t pktCurrentTime = 9;
constexpr uint8_t pktNoMoreMsgs = 10;
constexpr uint8_t pktBattery = 12;
constexpr uint8_t pktDeviceInfo = 13;
constexpr uint8_t pktContactMsgRecvV3 = 16;
constexpr uint8_t pktChannelMsgRecvV3 = 17;
constexpr uint8_t pktChannelInfo = 18;
constexpr uint8_t pktChannelDataRecv = 27;
constexpr uint8_t pktAdvertisement = 128;
constexpr uint8_t pktAck = 130;
constexpr uint8_t pktMessagesWaiting = 131;
constexpr uint8_t pktLoginSuccess = 133;
constexpr uint8_t pktLoginFail = 134;
constexpr uint8_t pktLogData = 136;
constexpr uint8_t pktNewAdvert = 138;
constexpr uint8_t pktTelemetryResp = 139;

// "SELF_INFO", "TELEMETRY", ...; codes without a name as "0xC8".
std::string pktName(uint8_t code);

// One radio-to-app frame.
struct Frame {
  WallClock::time_point At;  // completed (serial) or received (Bluetooth)
  uint8_t Type = 0;          // first payload byte
  Bytes Payload;             // the whole payload including the code byte
  FrameRecord Record;        // what the payload says
  std::string Summary;       // decodeSummary of the payload
};

// Cuts a serial byte stream into frames. Bytes of an unfinished frame are kept for the next
// Push; at most maxFrameSize bytes are ever held.
class Deframer {
 public:
  using ClockFn = std::function<WallClock::time_point()>;

  // `now` stamps completed frames; the wall clock when empty.
  explicit Deframer(ClockFn now = {});

  // The frames these bytes complete, in arrival order.
  std::vector<Frame> Push(std::span<const uint8_t> bytes);

 private:
  enum State : uint8_t { stIdle = 0, stLenLo = 1, stLenHi = 2, stBody = 3 };
  State state_ = stIdle;
  uint16_t want_ = 0;
  Bytes buf_;
  ClockFn now_;
};

inline Deframer NewDeframer() { return Deframer(); }

// The frame of one bare Bluetooth payload stamped with `at`; nothing for an empty payload.
std::optional<Frame> DecodeFrame(std::span<const uint8_t> payload, WallClock::time_point at);

// "<", the payload length as u16 little-endian, the payload.
Bytes frameCmd(std::span<const uint8_t> payload);

}  // namespace tavix::sensormesh
