// What one radio-to-app frame says, decoded once when the frame is made (Deframer, DecodeFrame)
// and kept in Frame::Record. The node model, the frame summary, the mesh tab's frame path and
// the proxy's USB feed all read this record, so a payload's offsets are known in one place.
//
// Each alternative is made only when the payload holds it whole; a frame of another code, or
// one too short for its record, decodes to std::monostate. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "sensormesh/parse.h"
#include "sensormesh/telemetry.h"

namespace tavix::sensormesh {

// BATTERY of at least 3 bytes: the companion's own battery.
struct BatteryReading {
  uint16_t MilliVolts = 0;
};

// ADVERT of at least 4 bytes: the advertiser's node key.
struct AdvertHeard {
  std::string Key;
};

// LOGIN_OK of at least 5 bytes: the node key of the node that accepted the login.
struct LoginOK {
  std::string Key;
};

// CHANNEL_DATA of at least 9 bytes, with the sensor readings its data carries when it decodes.
struct ChannelDataRecv {
  ChannelData Data;
  std::optional<SensorTelemetry> Telemetry;
};

// TELEMETRY whose items after the 8-byte header decode: the reporting node's key and readings.
struct TelemetryResp {
  std::string Key;
  SensorTelemetry Telemetry;
};

// Contact is made for every CONTACT and NEW_ADVERT (fields as far as the payload reaches, see
// Contact::HasKey); SelfInfo for a SELF_INFO of 58 bytes or more; DeviceInfo for every
// DEVICE_INFO.
using FrameRecord = std::variant<std::monostate, Contact, SelfInfo, DeviceInfo, BatteryReading,
                                 AdvertHeard, LoginOK, ChannelDataRecv, TelemetryResp>;

// The record of a whole payload, code byte included; std::monostate for an empty one.
FrameRecord DecodeFrameRecord(std::span<const uint8_t> payload);

}  // namespace tavix::sensormesh
