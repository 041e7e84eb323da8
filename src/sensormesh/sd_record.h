// SD capture files: the fixed 56-byte records sensor nodes log at full rate, and the preview
// shown before a file is uploaded.
//
// A file is a plain sequence of little-endian records with no header. Decoding reads at most
// what the reader holds (and at most `limit` records when a limit is given), so memory follows
// the file's size. Pure, any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tavix::sensormesh {

constexpr size_t SDRecordSize = 56;
constexpr uint8_t SDRecordVersion = 2;

struct SDRecord {
  uint8_t Version = 0;  // not checked on read
  uint32_t Epoch = 0;   // unix seconds
  uint8_t Status = 0;   // bit 0 fix valid, bits 1-2 time source
  int32_t Lat1e7 = 0, Lon1e7 = 0;
  int16_t Ax = 0, Ay = 0, Az = 0;
  int16_t Gx = 0, Gy = 0, Gz = 0;
  int16_t TempC10 = 0;
  uint16_t PressHpa10 = 0;
  uint8_t HumPct2 = 0;
  uint8_t RgbMask = 0;
  std::array<std::array<uint16_t, 3>, 4> Rgb{};

  std::chrono::system_clock::time_point CaptureTime() const;
  double Lat() const { return Lat1e7 / 1e7; }
  double Lon() const { return Lon1e7 / 1e7; }
  bool FixValid() const { return (Status & 0x01) != 0; }
  // "uninit", "rtc", "gps" or "?".
  std::string TimeSource() const;
  bool RgbPresent(int s) const { return s >= 0 && s < 4 && (RgbMask >> s & 1) != 0; }
};

// One record from exactly SDRecordSize bytes.
SDRecord decodeSDRecord(std::span<const uint8_t, SDRecordSize> b);

struct SDDecoded {
  std::vector<SDRecord> Records;
  bool Truncated = false;  // the input ended inside a record, which is dropped
};

// Reads records until the input ends, or `limit` records when limit > 0. A read failure other
// than the end of input returns the records read so far together with the error.
struct SDDecodeResult {
  SDDecoded Decoded;
  std::optional<base::Error> Err;
};
SDDecodeResult DecodeSD(std::istream& in, int limit);

struct SDPreview {
  std::string File;
  int64_t SizeBytes = 0;
  int Records = 0;
  int64_t ExpectedRecords = 0;
  bool Truncated = false;
  std::chrono::system_clock::time_point SpanStart, SpanEnd;
  std::chrono::seconds Span{0};
  double SampleRateHz = 0;  // 0 when unknown
  std::string Channels = "IMU (accel/gyro) · GPS · env (temp/press/hum)";
  std::string Tier = "SD tier · full-fidelity";

  // Channels, with " · ~N Hz" when the rate is known.
  std::string ChannelsWithRate() const;
};

SDPreview SummarizeSD(const std::vector<SDRecord>& records, std::string file, int64_t sizeBytes,
                      bool truncated);

}  // namespace tavix::sensormesh
