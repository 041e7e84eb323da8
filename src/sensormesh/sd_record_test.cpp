/*
 * Checks record decoding and the preview against captures built in memory. The helpers stack up:
 * record() lays out one record by hand, file() joins several with stepped times and optional stray
 * bytes, and decode() runs the result through DecodeSD as a stream. Expected values in the tests
 * therefore follow from the constants in record().
 */
#include "sensormesh/sd_record.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/mesh_radio/payloads.h"

namespace tavix::sensormesh {
namespace {

using testing::mesh::Bytes;
using testing::mesh::putLE;

// The default status 0x05 has bit 0 set for a valid fix and 2 in bits 1-2, which reads as "gps".
Bytes record(uint32_t epoch, uint8_t status = 0x05) {
  Bytes b = {SDRecordVersion};
  putLE(b, epoch, 4);
  b.push_back(status);
  putLE(b, static_cast<uint32_t>(-123456789), 4);  // lat
  putLE(b, 987654321, 4);                          // lon
  for (int16_t v : {-1, 2, -3, 4, -5, 6, -215}) putLE(b, static_cast<uint16_t>(v), 2);
  putLE(b, 10132, 2);  // pressure
  b.push_back(91);     // humidity
  // 0x09 sets bits 0 and 3, so only the first and last RGB sensors count as present.
  b.push_back(0x09);   // rgb mask
  for (uint16_t v = 1; v <= 12; ++v) putLE(b, v * 1000u, 2);
  return b;
}

// Times are unsigned, so a step of -10 cast to uint32_t wraps and makes each record 10 seconds
// earlier than the one before.
Bytes file(int records, size_t extra = 0, uint32_t first = 1700000000, uint32_t step = 1) {
  Bytes out;
  for (int i = 0; i < records; ++i) {
    Bytes r = record(first + step * static_cast<uint32_t>(i));
    out.insert(out.end(), r.begin(), r.end());
  }
  out.insert(out.end(), extra, 0x5A);
  return out;
}

SDDecodeResult decode(const Bytes& b, int limit = 0) {
  std::istringstream in(std::string(b.begin(), b.end()));
  return DecodeSD(in, limit);
}

TEST(SDRecord, FieldsAndAccessors) {
  // Guards the hand-built layout: a record of another length would shift the later ones in every
  // multi-record test.
  ASSERT_EQ(record(0).size(), SDRecordSize);
  auto r = decode(record(1700000000)).Decoded.Records.at(0);
  EXPECT_EQ(r.Version, 2);
  EXPECT_EQ(r.CaptureTime(),
            std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_DOUBLE_EQ(r.Lat(), -12.3456789);
  EXPECT_DOUBLE_EQ(r.Lon(), 98.7654321);
  EXPECT_EQ(r.Ax, -1);
  EXPECT_EQ(r.Gz, 6);
  EXPECT_EQ(r.TempC10, -215);
  EXPECT_EQ(r.PressHpa10, 10132);
  EXPECT_EQ(r.HumPct2, 91);
  EXPECT_EQ(r.Rgb[0][0], 1000);
  EXPECT_EQ(r.Rgb[3][2], 12000);
  EXPECT_TRUE(r.FixValid());
  EXPECT_EQ(r.TimeSource(), "gps");
  EXPECT_TRUE(r.RgbPresent(0));
  EXPECT_FALSE(r.RgbPresent(1));
  EXPECT_TRUE(r.RgbPresent(3));
  EXPECT_FALSE(r.RgbPresent(4));
  EXPECT_FALSE(r.RgbPresent(-1));

  struct Case {
    uint8_t status;
    const char* source;
    bool fix;
  };
  // 0x03 is a fix plus source 1, while 0x06 is source 3 with the fix bit clear.
  for (auto c : {Case{0x00, "uninit", false}, Case{0x03, "rtc", true}, Case{0x06, "?", false}}) {
    SDRecord s;
    s.Status = c.status;
    EXPECT_EQ(s.TimeSource(), c.source);
    EXPECT_EQ(s.FixValid(), c.fix);
  }
}

TEST(SDRecord, DecodeCountsAndTruncation) {
  struct Case {
    const char* name;
    Bytes in;
    int limit;
    size_t records;
    bool truncated;
    int64_t expected;
  };
  // The expected count comes from the byte size, not from what was decoded: 2 * 56 + 8 = 120 bytes
  // expect 3 records though 2 decode, and a limit of 3 still expects 5.
  const Case cases[] = {
      {"two whole records", file(2), 0, 2, false, 2},
      {"ends inside the third", file(2, 8), 0, 2, true, 3},
      {"empty", {}, 0, 0, false, 0},
      {"shorter than one record", file(0, 55), 0, 0, true, 1},
      {"limit stops early", file(5), 3, 3, false, 5},
      {"negative limit is no limit", file(4), -1, 4, false, 4},
  };
  for (const auto& c : cases) {
    auto r = decode(c.in, c.limit);
    EXPECT_FALSE(r.Err) << c.name;
    EXPECT_EQ(r.Decoded.Records.size(), c.records) << c.name;
    EXPECT_EQ(r.Decoded.Truncated, c.truncated) << c.name;
    SDPreview p = SummarizeSD(r.Decoded.Records, "cap.bin", static_cast<int64_t>(c.in.size()),
                              r.Decoded.Truncated);
    EXPECT_EQ(p.ExpectedRecords, c.expected) << c.name;
  }
}

TEST(SDRecord, ReadErrorKeepsWhatWasRead) {
  // A stream buffer that fails after the first record.
  struct FailingBuf : std::streambuf {
    Bytes data = file(1);
    bool served = false;
    int_type underflow() override {
      // The istream catches this exception and sets its bad bit, which DecodeSD reports as an
      // error instead of an ordinary end of input.
      if (served) throw std::runtime_error("device gone");
      served = true;
      char* p = reinterpret_cast<char*>(data.data());
      setg(p, p, p + data.size());
      return traits_type::to_int_type(*p);
    }
  } buf;
  std::istream in(&buf);
  auto r = DecodeSD(in, 0);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Decoded.Records.size(), 1u);
}

TEST(SDRecord, Summary) {
  // Eleven records one second apart span 10 seconds, so the rate is 11 / 10 = 1.1, shown as "~1
  // Hz" after rounding.
  auto rate = SummarizeSD(decode(file(11)).Decoded.Records, "a.bin", 11 * 56, false);
  EXPECT_EQ(rate.Span, std::chrono::seconds(10));
  EXPECT_DOUBLE_EQ(rate.SampleRateHz, 1.1);
  EXPECT_EQ(rate.File, "a.bin");
  EXPECT_EQ(rate.Records, 11);
  EXPECT_EQ(rate.ChannelsWithRate(),
            "IMU (accel/gyro) \xC2\xB7 GPS \xC2\xB7 env (temp/press/hum) \xC2\xB7 ~1 Hz");
  EXPECT_EQ(rate.Tier, "SD tier \xC2\xB7 full-fidelity");

  // The times run 100, 90, 80 past the base, so last minus first is -20; the negative span is
  // kept, but no rate is derived from it.
  auto backwards =
      SummarizeSD(decode(file(3, 0, 1700000100, static_cast<uint32_t>(-10))).Decoded.Records,
                  "b.bin", 3 * 56, false);
  EXPECT_EQ(backwards.Span, std::chrono::seconds(-20));
  EXPECT_EQ(backwards.SampleRateHz, 0);
  EXPECT_EQ(backwards.ChannelsWithRate(), backwards.Channels);

  // With no records the span and rate keep their defaults, and a size of 0 falls back to the
  // record count.
  auto empty = SummarizeSD({}, "c.bin", 0, false);
  EXPECT_EQ(empty.Span, std::chrono::seconds(0));
  EXPECT_EQ(empty.SampleRateHz, 0);
  EXPECT_EQ(empty.ExpectedRecords, 0);
}

}  // namespace
}  // namespace tavix::sensormesh
