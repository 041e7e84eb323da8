/*
 * Each builder fills a zeroed payload at the byte offsets of its MAVLink message and hands it to
 * buildV2Frame with the message number and that message's CRC seed. Fields that are not written,
 * such as the timestamps, go out as zero. The number and the seed must belong to the same message,
 * or receivers reject the checksum.
 */
#include "simulator/drone_messages.h"

#include <array>
#include <numbers>

#include "base/byte_order.h"
#include "mavlink/ids.h"

namespace tavix::simulator {
namespace {

// Truncation toward zero, as the wire's fixed-point fields expect.
int32_t degE7(double deg) { return static_cast<int32_t>(deg * 1e7); }
int32_t millimetres(double metres) { return static_cast<int32_t>(metres * 1000); }

}  // namespace

double rad(double deg) { return deg * std::numbers::pi / 180; }

Frame heartbeat(uint8_t seq, DroneConfig cfg) {
  std::array<uint8_t, 9> p{};
  base::StoreLE<uint32_t>(p, 0, cfg.CustomMode);
  p[4] = 2;  // quadrotor
  p[5] = 0;  // generic autopilot
  p[6] = cfg.Armed ? mavBaseModeArmed : 0;
  p[7] = cfg.SystemStat;
  p[8] = 3;  // MAVLink version
  return buildV2Frame(seq, mavlink::MsgHeartbeat, p, crcHeartbeat);
}

Frame gpsRawInt(uint8_t seq, DroneConfig cfg) {
  std::array<uint8_t, 30> p{};
  // The default 0.8 m becomes 80; any fraction of a centimetre is cut off.
  const auto eph = static_cast<int64_t>(cfg.GPSEPHm * 100);  // centimetres
  base::StoreLE<uint16_t>(p, 20, eph);
  base::StoreLE<uint16_t>(p, 22, 65535);  // epv unknown
  p[28] = cfg.GPSFixType;
  p[29] = 14;  // satellites visible
  return buildV2Frame(seq, mavlink::MsgGpsRawInt, p, crcGPSRawInt);
}

Frame attitude(uint8_t seq, DroneConfig cfg) {
  std::array<uint8_t, 28> p{};
  base::StoreLE<float>(p, 4, rad(cfg.RollDeg));
  base::StoreLE<float>(p, 8, rad(cfg.PitchDeg));
  base::StoreLE<float>(p, 12, rad(cfg.HeadingDeg));
  return buildV2Frame(seq, mavlink::MsgAttitude, p, crcAttitude);
}

Frame globalPositionInt(uint8_t seq, DroneConfig cfg) {
  std::array<uint8_t, 28> p{};
  base::StoreLE<int32_t>(p, 4, degE7(cfg.Lat));
  // The largest longitude, 180 degrees, becomes 1,800,000,000, which still fits a signed 32-bit
  // field.
  base::StoreLE<int32_t>(p, 8, degE7(cfg.Lon));
  base::StoreLE<int32_t>(p, 12, millimetres(cfg.AltMSLM));
  // Taken from the configuration, not computed. The defaults agree, 150 - 30 = 120 m above home,
  // and changed altitudes have to be kept consistent by hand.
  base::StoreLE<int32_t>(p, 16, millimetres(cfg.RelAltM));
  base::StoreLE<uint16_t>(p, 26, 65535);  // heading unknown
  return buildV2Frame(seq, mavlink::MsgGlobalPosInt, p, crcGlobalPosInt);
}

Frame homePosition(uint8_t seq, DroneConfig cfg) {
  std::array<uint8_t, 16> p{};
  // Home shares the drone's latitude and longitude, so the drone appears to hover straight above
  // it.
  base::StoreLE<int32_t>(p, 0, degE7(cfg.Lat));
  base::StoreLE<int32_t>(p, 4, degE7(cfg.Lon));
  base::StoreLE<int32_t>(p, 8, millimetres(cfg.HomeAltMSLM));
  return buildV2Frame(seq, mavlink::MsgHomePosition, p, crcHomePosition);
}

Frame mountOrientation(uint8_t seq, double az, double el) {
  std::array<uint8_t, 16> p{};
  // Elevation precedes azimuth on the wire, the reverse of the parameter order.
  base::StoreLE<float>(p, 8, el);
  base::StoreLE<float>(p, 12, az);
  return buildV2Frame(seq, mavlink::MsgMountOrientation, p, crcMountOrient);
}

Frame commandAck(uint8_t seq, uint16_t command, uint8_t result) {
  std::array<uint8_t, 10> p{};
  base::StoreLE<uint16_t>(p, 0, command);
  p[2] = result;
  return buildV2Frame(seq, mavlink::MsgCommandAck, p, crcCommandAck);
}

}  // namespace tavix::simulator
