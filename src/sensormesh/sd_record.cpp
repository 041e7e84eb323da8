/*
 * Turns a stream of packed records into SDRecord values and condenses a decoded list into a
 * preview. DecodeSD fills one buffer per record and passes each full one to decodeSDRecord;
 * SummarizeSD then works from the resulting list and the byte size its caller supplies.
 */
#include "sensormesh/sd_record.h"

#include <fmt/format.h>

#include <utility>

#include "base/byte_order.h"

namespace tavix::sensormesh {
namespace {

// Reads a record's little-endian fields one after another.
class LEReader {
 public:
  explicit LEReader(std::span<const uint8_t> b) : b_(b) {}
  uint8_t u8() { return next<uint8_t>(); }
  uint16_t u16() { return next<uint16_t>(); }
  uint32_t u32() { return next<uint32_t>(); }
  int16_t i16() { return next<int16_t>(); }
  int32_t i32() { return next<int32_t>(); }

 private:
  template <class T>
  T next() {
    const T v = base::LoadLE<T>(b_, at_);
    at_ += sizeof(T);
    return v;
  }

  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

}  // namespace

std::chrono::system_clock::time_point SDRecord::CaptureTime() const {
  return std::chrono::system_clock::time_point(std::chrono::seconds(Epoch));
}

std::string SDRecord::TimeSource() const {
  static const char* const names[] = {"uninit", "rtc", "gps", "?"};
  return names[(Status >> 1) & 0x03];
}

// The order of the reads is the file layout, since each one starts where the last ended:
// 1+4+1+8+12+2+2+1+1+24 = 56 bytes. Moving one shifts every field after it.
SDRecord decodeSDRecord(std::span<const uint8_t, SDRecordSize> b) {
  LEReader r(b);
  SDRecord s;
  s.Version = r.u8();
  s.Epoch = r.u32();
  s.Status = r.u8();
  s.Lat1e7 = r.i32();
  s.Lon1e7 = r.i32();
  s.Ax = r.i16();
  s.Ay = r.i16();
  s.Az = r.i16();
  s.Gx = r.i16();
  s.Gy = r.i16();
  s.Gz = r.i16();
  s.TempC10 = r.i16();
  s.PressHpa10 = r.u16();
  s.HumPct2 = r.u8();
  s.RgbMask = r.u8();
  for (auto& sensor : s.Rgb) {
    for (auto& c : sensor) c = r.u16();
  }
  return s;
}

SDDecodeResult DecodeSD(std::istream& in, int limit) {
  SDDecodeResult out;
  std::array<uint8_t, SDRecordSize> buf;
  // The cast runs only for a positive limit, so a negative one cannot turn into a huge size.
  while (limit <= 0 || out.Decoded.Records.size() < static_cast<size_t>(limit)) {
    in.read(reinterpret_cast<char*>(buf.data()), buf.size());
    auto got = static_cast<size_t>(in.gcount());
    // Tested before the byte count, or a failure on a record boundary would pass for a normal end.
    if (in.bad()) {
      out.Err = base::Error("read SD capture: read error");
      break;
    }
    if (got == 0) break;
    if (got < buf.size()) {
      out.Decoded.Truncated = true;
      break;
    }
    out.Decoded.Records.push_back(decodeSDRecord(buf));
  }
  return out;
}

std::string SDPreview::ChannelsWithRate() const {
  if (SampleRateHz <= 0) return Channels;
  return fmt::format("{} · ~{:.0f} Hz", Channels, SampleRateHz);
}

SDPreview SummarizeSD(const std::vector<SDRecord>& records, std::string file, int64_t sizeBytes,
                      bool truncated) {
  SDPreview p;
  p.File = std::move(file);
  p.Records = static_cast<int>(records.size());
  p.Truncated = truncated;
  p.SizeBytes = sizeBytes;
  if (!records.empty()) {
    p.SpanStart = records.front().CaptureTime();
    p.SpanEnd = records.back().CaptureTime();
    p.Span = std::chrono::duration_cast<std::chrono::seconds>(p.SpanEnd - p.SpanStart);
    // Equal or backward end times leave the rate at 0, which also avoids dividing by zero.
    if (p.Span.count() > 0) {
      p.SampleRateHz = static_cast<double>(records.size()) / static_cast<double>(p.Span.count());
    }
  }
  // Rounds up, so a partial record counts: 120 bytes give 175 / 56 = 3.
  p.ExpectedRecords = sizeBytes > 0 ? (sizeBytes + 55) / 56 : p.Records;
  return p;
}

}  // namespace tavix::sensormesh
