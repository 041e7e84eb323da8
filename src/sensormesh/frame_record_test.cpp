/*
 * Checks how payload bytes become typed records. A table drives each payload through the decoder
 * and compares the resulting alternative and node key, with pairs of lengths on either side of a
 * limit. Further tests read decoded values and confirm that the serial and Bluetooth paths both
 * attach the record to the frame. The payloads come mostly from shared fixture builders, shortened
 * where a limit is tested.
 */
#include "sensormesh/frame_record.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/frame.h"

namespace tavix::sensormesh {
namespace {

namespace m = testing::mesh;

// Gives the position of T among the variant's alternatives, so the table can hold the expected
// type as a plain number and compare it with index() at run time.
template <class T>
size_t kind() {
  return FrameRecord(std::in_place_type<T>).index();
}

// The node a record names, "" for records that name none.
std::string keyOf(const FrameRecord& r) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // A contact may be decoded from a payload too short for its key, so HasKey decides whether
        // it names a node at all.
        if constexpr (std::is_same_v<T, Contact>) {
          return v.HasKey ? v.PubPrefix() : "";
        } else if constexpr (std::is_same_v<T, SelfInfo>) {
          return v.PubPrefix();
        } else if constexpr (requires { v.Key; }) {
          // AdvertHeard, LoginOK and TelemetryResp are matched by their Key member instead of by
          // type.
          return v.Key;
        } else {
          return "";
        }
      },
      r);
}

// Works on its own copy, so one fixture payload can serve several rows. A length above the current
// size would pad with zero bytes instead of cutting.
Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Every record is made exactly when its payload is long enough, and names the node at the
// offset its frame type puts the key.
TEST(DecodeFrameRecord, RecordsAndTheLengthsThatGateThem) {
  const Bytes key = m::Key(0xA1);
  const Bytes self58 = m::SelfInfoPayload(m::SelfInfoFields{});
  const Bytes contact = m::ContactPayload(pktContact, key, advTypeSensor, "buoy", 1, 2);
  struct Case {
    const char* name;
    Bytes in;
    size_t want;
    std::string key;
  };
  // The limits follow from the layouts. A contact names its node from 33 bytes, the code plus a
  // 32-byte key; a battery needs 1 + 2 = 3, an advert 1 + 3 = 4 and a login 2 + 3 = 5. The last
  // row is 12 bytes long, enough for a telemetry header and an item, yet gives no record because
  // the code byte picks the decoder.
  const Case cases[] = {
      {"empty", {}, kind<std::monostate>(), ""},
      {"ok", {pktOK}, kind<std::monostate>(), ""},
      {"contact", contact, kind<Contact>(), "a1a2a3"},
      {"contact of 33 bytes", cut(contact, 33), kind<Contact>(), "a1a2a3"},
      {"contact without a whole key", {pktContact, 1, 2}, kind<Contact>(), ""},
      {"new advert", m::ContactPayload(pktNewAdvert, key, 1, "", 0, 0), kind<Contact>(), "a1a2a3"},
      {"self info of 58 bytes", self58, kind<SelfInfo>(), "a1a2a3"},
      {"self info of 57 bytes", cut(self58, 57), kind<std::monostate>(), ""},
      {"device info of 2 bytes", {pktDeviceInfo, 2}, kind<DeviceInfo>(), ""},
      {"battery", {pktBattery, 0x04, 0x10}, kind<BatteryReading>(), ""},
      {"battery of 2 bytes", {pktBattery, 0x04}, kind<std::monostate>(), ""},
      {"advert", {pktAdvertisement, 0x50, 0x51, 0x52}, kind<AdvertHeard>(), "505152"},
      {"advert of 3 bytes", {pktAdvertisement, 0x50, 0x51}, kind<std::monostate>(), ""},
      {"login ok", {pktLoginSuccess, 0x99, 0x40, 0x41, 0x42}, kind<LoginOK>(), "404142"},
      {"login ok of 4 bytes", {pktLoginSuccess, 0x99, 0x40, 0x41}, kind<std::monostate>(), ""},
      {"channel data", m::ChannelDataPayload(0, 1, 0, m::TempItem(10)), kind<ChannelDataRecv>(),
       ""},
      {"channel data of 8 bytes", cut(m::ChannelDataPayload(0, 1, 0, {}), 8),
       kind<std::monostate>(), ""},
      {"telemetry", m::TelemetryPayload(key, m::TempItem(20)), kind<TelemetryResp>(), "a1a2a3"},
      {"telemetry header only", m::TelemetryPayload(key, {}), kind<std::monostate>(), ""},
      {"telemetry of an unknown item", m::TelemetryPayload(key, {1, 250, 0, 0}),
       kind<std::monostate>(), ""},
      {"another code laid out like telemetry",
       {pktLoginFail, 0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 1, 103, 0, 1},
       kind<std::monostate>(),
       ""},
  };
  for (const auto& c : cases) {
    FrameRecord r = DecodeFrameRecord(c.in);
    // Both checks are non-fatal and carry the row's name, so one failing row does not hide the
    // others.
    EXPECT_EQ(r.index(), c.want) << c.name;
    EXPECT_EQ(keyOf(r), c.key) << c.name;
  }
}

TEST(DecodeFrameRecord, ValuesComeThrough) {
  const Bytes contact = m::ContactPayload(pktContact, m::Key(0x10), advTypeSensor, "buoy", 1, 2);
  // std::get throws when the record holds another alternative, so a wrong kind fails the test
  // here.
  auto c = std::get<Contact>(DecodeFrameRecord(contact));
  EXPECT_TRUE(c.HasKey);
  EXPECT_EQ(c.Name, "buoy");
  // One byte short of the key: the contact is shown but names no node.
  EXPECT_FALSE(std::get<Contact>(DecodeFrameRecord(cut(contact, 32))).HasKey);

  // The voltage is little-endian: 0x04 + 0x10 × 256 = 4 + 4096 = 4100 mV.
  EXPECT_EQ(std::get<BatteryReading>(DecodeFrameRecord(Bytes{pktBattery, 0x04, 0x10})).MilliVolts,
            4100);

  auto withReadings = std::get<ChannelDataRecv>(
      DecodeFrameRecord(m::ChannelDataPayload(-10, 2, 0, m::TempItem(10))));
  EXPECT_EQ(withReadings.Data.Channel, 2);
  // Fatal on purpose, since the next line dereferences the optional.
  ASSERT_TRUE(withReadings.Telemetry);
  EXPECT_DOUBLE_EQ(withReadings.Telemetry->Temp, 10);
  // Channel data that is no sensor message is still a record, without readings.
  auto without =
      std::get<ChannelDataRecv>(DecodeFrameRecord(m::ChannelDataPayload(0, 3, 0, {1, 2, 3})));
  EXPECT_EQ(without.Data.Channel, 3);
  EXPECT_FALSE(without.Telemetry);

  // Two items in one response must both be decoded from the bytes after the 8-byte header.
  auto resp = std::get<TelemetryResp>(DecodeFrameRecord(
      m::TelemetryPayload(m::Key(0x60), m::Concat({m::TempItem(21.5), m::VoltItem(3.3)}))));
  EXPECT_DOUBLE_EQ(resp.Telemetry.Temp, 21.5);
  EXPECT_TRUE(resp.Telemetry.HasVolt);
}

// Both ways a frame is made carry the record, so no reader has to decode the payload again.
TEST(DecodeFrameRecord, FramesCarryTheirRecord) {
  const Bytes payload = m::TelemetryPayload(m::Key(0x60), m::TempItem(20));
  Deframer d;
  // The serial path: the deframer strips the framing before the record is decoded.
  auto frames = d.Push(m::Framed(payload));
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<TelemetryResp>(frames[0].Record));
  EXPECT_EQ(std::get<TelemetryResp>(frames[0].Record).Key, "606162");

  // The Bluetooth path takes the payload bare. The timestamp is not checked here, so the epoch
  // will do.
  auto f = DecodeFrame(Bytes{pktAdvertisement, 0x50, 0x51, 0x52}, WallClock::time_point{});
  ASSERT_TRUE(f);
  ASSERT_TRUE(std::holds_alternative<AdvertHeard>(f->Record));
  EXPECT_EQ(std::get<AdvertHeard>(f->Record).Key, "505152");
}

}  // namespace
}  // namespace tavix::sensormesh
