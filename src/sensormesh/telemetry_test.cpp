/*
 * Checks DecodeSensorTelemetry and lppSize against byte lists written out by hand. The cases cover
 * scaling and sign, the presence flags, the clock rule, the colour block, and how the walk ends on
 * unknown or cut-off items. Most inputs start with channel 1 followed by the type code, and the
 * expected numbers follow from the scaling in applyItem.
 */
#include "sensormesh/telemetry.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::sensormesh {
namespace {

// Takes a vector so that tests can pass a braced list. The result holds its own values and no view
// of `b`, so it outlives the vector.
std::optional<SensorTelemetry> decode(std::vector<uint8_t> b) { return DecodeSensorTelemetry(b); }

TEST(Telemetry, TemperatureAloneSetsOnlyTheEnvironmentFlag) {
  // Type 0x67 is 103, and 0x00E1 is 225 tenths of a degree, so 22.5.
  auto t = decode({0x01, 0x67, 0x00, 0xE1});
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(t->Temp, 22.5);
  EXPECT_TRUE(t->HasEnv);
  // The decoder does not set this field, so the default must come through unchanged.
  EXPECT_EQ(t->NodeHint, "sensor");
  EXPECT_FALSE(t->HasGPS || t->HasVolt || t->HasTime || t->HasStatus || t->HasWaveHeight ||
               t->HasPeak || t->HasSpeed || t->HasHeading || t->HasAlt || t->HasRole ||
               t->HasSats || t->HasRgb);
}

TEST(Telemetry, SignedAndScaledValues) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    double (*get)(const SensorTelemetry&);
    double want;
  };
  // Values near the sign limit show which readings are signed. Temperature 0xFF38 is -200 tenths,
  // so -20.0, but pressure 0xFFFE must stay 65534 tenths, so 6553.4 and not -0.2. Both position
  // types are read twice, once per coordinate, to catch a wrong offset for the longitude.
  const Case cases[] = {
      {"negative temperature", {1, 0x67, 0xFF, 0x38}, [](auto& t) { return t.Temp; }, -20.0},
      {"humidity half steps", {1, 0x68, 0x65}, [](auto& t) { return t.Hum; }, 50.5},
      {"pressure unsigned", {1, 0x73, 0xFF, 0xFE}, [](auto& t) { return t.Press; }, 6553.4},
      {"voltage", {1, 0x74, 0x00, 0xC8}, [](auto& t) { return t.Volt; }, 2.0},
      {"altitude signed", {1, 121, 0xFF, 0xF6}, [](auto& t) { return t.Alt; }, -10.0},
      {"gps 24-bit negative latitude",
       {1, 136, 0xF8, 0x5E, 0xE0, 0x07, 0xA1, 0x20, 0x00, 0x00, 0x00},
       [](auto& t) { return t.Lat; },
       -50.0},
      {"gps 24-bit longitude",
       {1, 136, 0xF8, 0x5E, 0xE0, 0x07, 0xA1, 0x20, 0x00, 0x00, 0x00},
       [](auto& t) { return t.Lon; },
       50.0},
      {"high precision gps latitude",
       {1, 137, 0xE2, 0x32, 0x9B, 0x00, 0x05, 0xF5, 0xE1, 0x00},
       [](auto& t) { return t.Lat; },
       -50.0},
      {"high precision gps longitude",
       {1, 137, 0xE2, 0x32, 0x9B, 0x00, 0x05, 0xF5, 0xE1, 0x00},
       [](auto& t) { return t.Lon; },
       10.0},
      {"unix time",
       {1, 133, 0x65, 0x00, 0x00, 0x01},
       [](auto& t) { return double(t.CaptureUnix); },
       1694498817.0},
      {"wave height",
       {1, 139, 0x04, 0xD2},
       [](auto& t) { return double(t.SigWaveHeightMm); },
       1234},
      {"peak period", {1, 144, 0x00, 0x55}, [](auto& t) { return double(t.PeakPeriodDs); }, 85},
      {"speed", {1, 145, 0x01, 0x00}, [](auto& t) { return double(t.SpeedCms); }, 256},
      {"heading", {1, 146, 0x0E, 0x0F}, [](auto& t) { return double(t.HeadingDdeg); }, 3599},
      {"role", {1, 140, 0x02}, [](auto& t) { return double(t.Role); }, 2},
      {"satellites", {1, 141, 0x0B}, [](auto& t) { return double(t.Sats); }, 11},
  };
  for (const auto& c : cases) {
    auto t = decode(c.in);
    // A failed ASSERT leaves the whole test, which keeps the next line from using an empty result;
    // the name tells which case it was.
    ASSERT_TRUE(t) << c.name;
    EXPECT_DOUBLE_EQ(c.get(*t), c.want) << c.name;
  }
}

TEST(Telemetry, FixStatusAndTrustedClock) {
  // 0x05 is binary 101: bit 0 sets the fix and the two bits above it give 2, GPS. The time item
  // follows in the same message, so ClockTrusted has all it needs.
  auto t = decode({1, 138, 0x05, 1, 133, 0x65, 0, 0, 0});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->FixValid);
  EXPECT_EQ(t->TimeSrc, timeSrcGPS);
  EXPECT_TRUE(t->ClockTrusted());

  // 0x02 has the fix bit clear and source 1, so a capture time is present but does not come from
  // GPS.
  auto rtc = decode({1, 138, 0x02, 1, 133, 0x65, 0, 0, 0});
  ASSERT_TRUE(rtc);
  EXPECT_FALSE(rtc->FixValid);
  EXPECT_EQ(rtc->TimeSrc, timeSrcRTC);
  EXPECT_FALSE(rtc->ClockTrusted());

  // A GPS time source without a capture time, or a capture time without a status, is not enough.
  EXPECT_FALSE(decode({1, 138, 0x04})->ClockTrusted());
  EXPECT_FALSE(decode({1, 133, 0x65, 0, 0, 0})->ClockTrusted());
}

TEST(Telemetry, RgbArrayFillsEveryTripleWhateverTheMask) {
  std::vector<uint8_t> in = {1, 142, 0x03};
  // Twelve counting values of two bytes plus the mask make the 25 bytes of the item. Sensor s and
  // colour c should then hold 3 * s + c + 1, for example 6 at [1][2].
  for (uint16_t v = 1; v <= 12; ++v) {
    in.push_back(static_cast<uint8_t>(v >> 8));
    in.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  auto t = decode(in);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->HasRgb);
  EXPECT_EQ(t->RgbPresent, 0x03);
  EXPECT_EQ(t->Rgb[0][0], 1);
  EXPECT_EQ(t->Rgb[1][2], 6);
  // The mask 0x03 has only two bits set, yet the fourth sensor must be filled as well.
  EXPECT_EQ(t->Rgb[3][2], 12);
}

TEST(Telemetry, WalkEndsAndEmptyResults) {
  // Analog input has a known size but is not a reading the record keeps.
  EXPECT_FALSE(decode({1, 2, 0x00, 0x10}));
  // Unknown type 102 ends the walk; the temperature before it survives, the voltage after is lost.
  auto t = decode({1, 0x67, 0x00, 0xE1, 1, 0x66, 0x01, 1, 0x74, 0x00, 0xC8});
  // The decode still succeeds, because one reading was stored before the walk stopped.
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(t->Temp, 22.5);
  EXPECT_FALSE(t->HasVolt);
  // Type 0 and 143 are unknown too.
  EXPECT_FALSE(decode({1, 0, 0, 0, 1, 0x68, 0x10}));
  EXPECT_FALSE(decode({1, 143, 0, 0}));
  // Too short to hold an item, and exactly one 1-byte item.
  EXPECT_FALSE(decode({1, 0x68}));
  EXPECT_FALSE(decode({}));
  // The shortest accepted input: channel, type and one value byte.
  ASSERT_TRUE(decode({1, 0x68, 0x10}));
  // A trailing item cut short is ignored, not read past the end.
  auto cut = decode({1, 0x67, 0x00, 0xE1, 1, 137, 0x01, 0x02});
  ASSERT_TRUE(cut);
  // Type 137 needs eight value bytes but only two are left, so the item is dropped before
  // applyItem could set the flag.
  EXPECT_FALSE(cut->HasGPS);
}

TEST(Telemetry, LaterItemOverwritesEarlierOfTheSameKind) {
  // Both types write the same Lat and Lon. The coarser one comes second and wins, so order decides
  // and not precision: 0x004E20 is 20000, which gives 2.0.
  auto t = decode({1, 137, 0x05, 0xF5, 0xE1, 0x00, 0x05, 0xF5, 0xE1, 0x00,       // 10, 10
                   1, 136, 0x00, 0x4E, 0x20, 0x00, 0x4E, 0x20, 0,    0,    0});  // 2, 2
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(t->Lat, 2.0);
  EXPECT_DOUBLE_EQ(t->Lon, 2.0);
}

TEST(Telemetry, SizesOfKnownAndUnknownTypes) {
  struct Case {
    uint8_t type;
    int size;
  };
  // 135, 134 and 240 have a size although applyItem does not store them; losing one would end the
  // walk early and drop the readings after it. The zero entries include both ends of the range
  // that are unknown, 0 and 255.
  const Case cases[] = {{104, 1},  {146, 2}, {135, 3}, {133, 4}, {134, 6}, {240, 8}, {136, 9},
                        {142, 25}, {0, 0},   {1, 0},   {102, 0}, {143, 0}, {255, 0}};
  // The cast prints the type as a number, since a uint8_t would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(lppSize(c.type), c.size) << int(c.type);
}

}  // namespace
}  // namespace tavix::sensormesh
