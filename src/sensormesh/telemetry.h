// Sensor telemetry: the compact typed-item lists mesh sensors report their readings in.
//
// An item is [channel][type][value], values big-endian, sizes given by the type (lppSize). The
// walk stops at the first type of unknown size, so readings after it are lost; a trailing
// incomplete item is ignored. Pure, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavix::sensormesh {

// Type codes of the sensor firmware's own items (the standard ones are plain numbers below).
constexpr uint8_t lppAltitude = 121;
constexpr uint8_t lppUnixTime = 133;
constexpr uint8_t lppGPSHP = 137;
constexpr uint8_t lppFixStatus = 138;
constexpr uint8_t lppWaveHeight = 139;
constexpr uint8_t lppNodeRole = 140;
constexpr uint8_t lppSatCount = 141;
constexpr uint8_t lppRgbArray = 142;
constexpr uint8_t lppPeakPeriod = 144;
constexpr uint8_t lppSpeed = 145;
constexpr uint8_t lppHeading = 146;

// Time sources of a fix status item and of an SD record.
constexpr uint8_t timeSrcUninit = 0;
constexpr uint8_t timeSrcRTC = 1;
constexpr uint8_t timeSrcGPS = 2;

// One decoded message; each reading has its presence flag.
struct SensorTelemetry {
  std::string NodeHint = "sensor";

  double Temp = 0;   // °C
  double Press = 0;  // hPa
  double Hum = 0;    // % relative humidity
  double Volt = 0;   // volts
  double Lat = 0;    // degrees
  double Lon = 0;    // degrees
  bool HasGPS = false;
  bool HasVolt = false;
  bool HasEnv = false;  // any of temperature, humidity, pressure

  uint32_t CaptureUnix = 0;  // the sensor's own clock, unix seconds
  bool HasTime = false;

  bool FixValid = false;
  uint8_t TimeSrc = 0;  // timeSrcUninit, timeSrcRTC or timeSrcGPS
  bool HasStatus = false;

  uint16_t SigWaveHeightMm = 0;
  bool HasWaveHeight = false;
  uint16_t PeakPeriodDs = 0;  // tenths of a second
  bool HasPeak = false;
  uint16_t SpeedCms = 0;  // drift speed, cm/s
  bool HasSpeed = false;
  uint16_t HeadingDdeg = 0;  // drift heading, tenths of a degree
  bool HasHeading = false;

  double Alt = 0;  // metres
  bool HasAlt = false;
  uint8_t Role = 0;  // 1 gateway, 2 repeater
  bool HasRole = false;
  uint8_t Sats = 0;
  bool HasSats = false;

  // Red, green, blue of colour sensors 0 to 3. All four are filled from the item; the mask says
  // which sensors are present.
  std::array<std::array<uint16_t, 3>, 4> Rgb{};
  uint8_t RgbPresent = 0;
  bool HasRgb = false;

  // The capture time can be believed: it came with a fix status naming GPS as the time source.
  bool ClockTrusted() const { return HasTime && HasStatus && TimeSrc == timeSrcGPS; }
};

// Value size in bytes of an item type, 0 when the type is unknown.
int lppSize(uint8_t type);

// Nothing when the input is under 3 bytes or holds no decoded item.
std::optional<SensorTelemetry> DecodeSensorTelemetry(std::span<const uint8_t> b);

}  // namespace tavix::sensormesh
