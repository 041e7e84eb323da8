/*
 * Pins the payload layouts down to single bytes. Fixture builders make well-formed payloads, and
 * the tests then shorten, extend or patch them to land on either side of a length limit. Values
 * are picked so that a wrong sign, scale or offset changes the result. The last two tests leave
 * the parsers for the one-line summaries, which print decoded fields, or for several payloads that
 * do not decode, the hex of the bytes after the code.
 */
#include "sensormesh/parse.h"

#include <gtest/gtest.h>

#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/summary.h"

namespace tavix::sensormesh {
namespace {

namespace m = testing::mesh;

TEST(ParseSelfInfo, OffsetsAndMinimumLength) {
  m::SelfInfoFields f;
  // Negative power and longitude show a field read as unsigned: -3 would come back as 253.
  f.powerDBM = -3;
  f.lat = 52.5;
  f.lon = -1.25;
  // Blanks on both sides, 11 characters in a 12-byte tail, so the name matches only when padding
  // and white space both go.
  f.nameTail = m::Padded("  gw-north ", 12);
  auto s = ParseSelfInfo(m::SelfInfoPayload(f));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->AdvType, 1);
  EXPECT_EQ(s->PowerDBM, -3);
  EXPECT_EQ(s->PubPrefix(), "a1a2a3");
  EXPECT_DOUBLE_EQ(s->Lat, 52.5);
  EXPECT_DOUBLE_EQ(s->Lon, -1.25);
  EXPECT_DOUBLE_EQ(s->FreqMHz, 869.525);
  EXPECT_DOUBLE_EQ(s->BWkHz, 250);
  EXPECT_EQ(s->SF, 10);
  EXPECT_EQ(s->CR, 5);
  EXPECT_EQ(s->Name, "gw-north");

  Bytes exact = m::SelfInfoPayload(m::SelfInfoFields{});
  // The last fixed field, CR, sits at offset 57, so 58 bytes fill everything but the name. One
  // byte less must give nothing at all, not a partly filled record.
  ASSERT_EQ(exact.size(), 58u);
  auto bare = ParseSelfInfo(exact);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Name, "");
  exact.pop_back();
  EXPECT_FALSE(ParseSelfInfo(exact));
  EXPECT_FALSE(ParseSelfInfo({}));
}

TEST(ParseDeviceInfo, VersionAndLengthGateTheFields) {
  auto payload = [](uint8_t fw, size_t size) {
    // The 8 header bytes and texts of 12, 40 and 20 bytes make exactly 80. The contact byte 50 is
    // expected back doubled, as 100.
    Bytes b = {13, fw, 50, 8, 0, 0, 0, 0};
    auto add = [&](std::string_view s, size_t n) {
      Bytes p = m::Padded(s, n);
      b.insert(b.end(), p.begin(), p.end());
    };
    add("12 Dec 2026", 12);
    add("Heltec V3 ", 40);
    add("v1.9.1", 20);
    // Cuts the finished payload to the size under test; 79 takes just the last byte of the version
    // text.
    b.resize(size, 0);
    return b;
  };
  DeviceInfo full = ParseDeviceInfo(payload(3, 80));
  EXPECT_EQ(full.FwVer, 3);
  EXPECT_EQ(full.MaxContacts, 100);
  EXPECT_EQ(full.MaxChannels, 8);
  EXPECT_EQ(full.Build, "12 Dec 2026");
  EXPECT_EQ(full.Model, "Heltec V3");
  EXPECT_EQ(full.Ver, "v1.9.1");

  // Misses one condition at a time: old firmware at full length, then new firmware one byte short.
  // FwVer is read before either check, so it survives both.
  for (auto [fw, size] : {std::pair{2, 80}, std::pair{3, 79}}) {
    DeviceInfo d = ParseDeviceInfo(payload(static_cast<uint8_t>(fw), size));
    EXPECT_EQ(d.FwVer, fw);
    EXPECT_EQ(d.MaxContacts, 0);
    EXPECT_EQ(d.Model, "");
  }
  // The code byte alone: there is no version byte to read, so the version stays 0.
  EXPECT_EQ(ParseDeviceInfo(Bytes{13}).FwVer, 0);
}

TEST(ParseContact, FieldsFromBothEnds) {
  // Any number of bytes may sit between the type and the name.
  for (size_t middle : {0u, 3u, 40u}) {
    // The middle part moves the name and position but not the key and type. A parser with fixed
    // offsets for the name could pass for one of these sizes at most.
    Contact c = ParseContact(
        m::ContactPayload(3, m::Key(0x10), advTypeSensor, "buoy 7", 43.5, -8.25, middle));
    EXPECT_EQ(c.PubPrefix(), "101112") << middle;
    EXPECT_EQ(c.Type, advTypeSensor);
    EXPECT_EQ(c.Name, "buoy 7");
    EXPECT_DOUBLE_EQ(c.Lat, 43.5);
    EXPECT_DOUBLE_EQ(c.Lon, -8.25);
  }

  // 40 bytes after the code: key and type, no name or position.
  Bytes shortish = {3};
  Bytes key = m::Key(0x10);
  shortish.insert(shortish.end(), key.begin(), key.end());
  shortish.push_back(advTypeRepeater);
  // The filler is the letter A, so a name read by mistake would show as text instead of passing
  // for an empty one.
  shortish.resize(41, 0x41);
  Contact c = ParseContact(shortish);
  EXPECT_EQ(c.PubPrefix(), "101112");
  EXPECT_EQ(c.Type, advTypeRepeater);
  EXPECT_EQ(c.Name, "");
  EXPECT_EQ(c.Lat, 0);

  // Too short for a key: a zero record.
  Contact tiny = ParseContact(Bytes{3, 1, 2});
  // The prefix of an unfilled key still has six digits, so its length cannot tell a missing key
  // from a real one; HasKey can.
  EXPECT_EQ(tiny.PubPrefix(), "000000");
  EXPECT_EQ(ParseContact({}).Type, 0);
}

TEST(ParseChannelData, LengthChecked) {
  // The SNR byte counts quarters: -10 becomes -2.5.
  ChannelData c = ParseChannelData(m::ChannelDataPayload(-10, 2, 0x00FF, {1, 0x67, 0, 0xE1}));
  EXPECT_DOUBLE_EQ(c.SNR, -2.5);
  EXPECT_EQ(c.Channel, 2);
  EXPECT_EQ(c.DataType, 0x00FF);
  EXPECT_EQ(c.Payload, (Bytes{1, 0x67, 0, 0xE1}));

  // The payload is 12 bytes long; announcing 4 bytes of data asks for 9 + 4 = 13. The three bytes
  // that are there must not be returned as a shortened payload.
  Bytes overlong = m::ChannelDataPayload(4, 1, 0, {1, 2, 3});
  overlong[8] = 4;  // announces more than there is
  EXPECT_TRUE(ParseChannelData(overlong).Payload.empty());
  // Offset 4 exists here and holds 1, but under 9 bytes nothing is read, so the channel stays 0.
  EXPECT_EQ(ParseChannelData(Bytes{27, 4, 0, 0, 1}).Channel, 0);
}

TEST(Cstr, StopsAtZeroAndTrims) {
  struct Case {
    Bytes in;
    std::string want;
  };
  // The cut at the zero byte comes first, so text behind it never shows. With no zero byte the
  // whole input is the text.
  const Case cases[] = {{{'a', 'b', 0, 'c'}, "ab"},
                        {{' ', 'x', ' ', '\t'}, "x"},
                        {{'n', 'o', 'z'}, "noz"},
                        {{0, 'a'}, ""},
                        {{}, ""}};
  for (const auto& c : cases) EXPECT_EQ(cstr(c.in), c.want);
}

TEST(HexShort, EllipsisOnlyWhenBytesAreLeftOut) {
  EXPECT_EQ(hexShort(Bytes{1, 2, 3}, 16), "01 02 03");
  // Exactly at the limit of 12: nothing is left out, so no ellipsis.
  EXPECT_EQ(hexShort(Bytes(12, 0xAB), 12), "ab ab ab ab ab ab ab ab ab ab ab ab");
  Bytes twenty(20);
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<uint8_t>(i);
  // The escaped bytes are the UTF-8 ellipsis, standing for the last 4 of 20 bytes.
  EXPECT_EQ(hexShort(twenty, 16), "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \xE2\x80\xA6");
  EXPECT_EQ(hexShort({}, 4), "");
}

TEST(DecodeSummary, Texts) {
  Bytes self58 = m::SelfInfoPayload(m::SelfInfoFields{});
  m::SelfInfoFields named;
  // Summaries print five decimals, so 52.123456 is expected rounded up to 52.12346.
  named.lat = 52.123456;
  named.lon = -0.5;
  named.bwHz = 62500;
  named.powerDBM = -4;
  // Quotes inside a name must come out escaped, or the quoted field would seem to end early.
  named.nameTail = m::Padded("gw \"a\"", 8);
  Bytes self57 = self58;
  self57.pop_back();
  Bytes key = m::Key(0xA1);

  Bytes devInfo(80, 0);
  devInfo[0] = 13;
  // Version 3 and 80 bytes together let the model at offset 20 be read; the zeros left in the
  // build field give an empty text.
  devInfo[1] = 3;
  Bytes model = m::Padded("T-Beam", 40);
  std::copy(model.begin(), model.end(), devInfo.begin() + 20);

  struct Case {
    const char* name;
    Bytes in;
    std::string want;
  };
  // Byte order differs between cases: battery 04 10 is little-endian, 0x1004 = 4100 mV, while
  // telemetry 27 9B is big-endian, 0x279B = 10139, shown as 1013.9 hPa. Humidity 91 is in half
  // percents, 45.5, shown as 46. Wave height 04 D2 is 1234 thousandths, shown as 1.23, and period
  // 85 is 8.5. Fix values 0x05 and 0x04 differ only in the lowest bit, and only the first lets the
  // coordinates be printed.
  const Case cases[] = {
      {"ok", {0}, "OK"},
      {"bare error", {1}, "ERROR"},
      {"error code", {1, 7}, "ERROR code=7"},
      {"contact", m::ContactPayload(3, key, 2, "rpt", 43.5, -8.25),
       "CONTACT pub=a1a2a3 name=\"rpt\" lat=43.50000 lon=-8.25000"},
      {"new advert", m::ContactPayload(138, key, 4, "", 0, 0),
       "NEW_ADVERT pub=a1a2a3 name=\"\" lat=0.00000 lon=0.00000"},
      {"self info empty name", self58,
       "SELF_INFO name=\"\" pub=a1a2a3 lat=0.00000 lon=0.00000 869.525MHz BW250kHz SF10 CR5 22dBm"},
      {"self info", m::SelfInfoPayload(named),
       "SELF_INFO name=\"gw \\\"a\\\"\" pub=a1a2a3 lat=52.12346 lon=-0.50000 869.525MHz BW62.5kHz "
       "SF10 CR5 -4dBm"},
      {"self info short", self57, "SELF_INFO (short)"},
      {"message",
       {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
       "CONTACT_MSG 01 02 03 04 05 06 07 08 09 0a 0b 0c \xE2\x80\xA6"},
      {"channel message v3", {17, 0xFF}, "CHANNEL_MSG_V3 ff"},
      {"battery", {12, 0x04, 0x10}, "BATTERY 4100mV"},
      {"battery too short", {12, 0x04}, "BATTERY 04"},
      {"device info", devInfo, "DEVICE_INFO fw=3 model=\"T-Beam\" build=\"\""},
      {"device info old firmware", {13, 2}, "DEVICE_INFO fw=2 model=\"\" build=\"\""},
      {"channel data", m::ChannelDataPayload(-10, 2, 0x00AB, {1, 0x67, 0, 0xE1}),
       "CHANNEL_DATA ch=2 snr=-2.5 type=0x00AB len=4"},
      {"channel data too short", {27, 1, 2}, "CHANNEL_DATA 01 02"},
      {"advert", {128, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "ADVERT 01 02 03 04 05 06 07 08 \xE2\x80\xA6"},
      {"telemetry header only",
       {139, 0, 0xA1, 0xA2, 0xA3, 0, 0, 0},
       "TELEMETRY 00 a1 a2 a3 00 00 00"},
      {"telemetry undecodable", m::TelemetryPayload(key, {1, 2, 0, 0}),
       "TELEMETRY 00 a1 a2 a3 00 00 00 01 02 00 00"},
      {"telemetry env only",
       m::TelemetryPayload(key, m::Concat({m::TempItem(22.5), {1, 115, 0x27, 0x9B}, {1, 104, 91}})),
       "TELEMETRY pub=a1a2a3 temp=22.5C press=1013.9hPa hum=46% gps=false(0.00000,0.00000)"},
      {"telemetry with fix and sea state",
       m::TelemetryPayload(key, m::Concat({m::GpsHPItem(43.5, -8.25),
                                           m::FixItem(0x05),
                                           {1, 139, 0x04, 0xD2},
                                           {1, 144, 0, 85}})),
       "TELEMETRY pub=a1a2a3 temp=0.0C press=0.0hPa hum=0% gps=true(43.50000,-8.25000) "
       "Hs=1.23m Tp=8.5s"},
      {"telemetry without fix, zero period",
       m::TelemetryPayload(
           key, m::Concat({m::GpsHPItem(43.5, -8.25), m::FixItem(0x04), {1, 144, 0, 0}})),
       "TELEMETRY pub=a1a2a3 temp=0.0C press=0.0hPa hum=0% gps=nofix"},
      {"unnamed code", {200, 0xAA}, "0xC8 aa"},
      {"named code without a summary", {130, 1, 2, 3, 4}, "ACK 01 02 03 04"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeSummary(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace tavix::sensormesh
