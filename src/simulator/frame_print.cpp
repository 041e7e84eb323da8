/*
 * Turns a datagram into a console line, picking v1 or v2 by the start byte and then the most
 * specific format the contents allow. Lengths are checked before the fields behind them are read,
 * and a frame that fails a check drops to a plainer line: raw hex, a short-frame notice or the
 * generic payload dump. An empty string from the frame formatters means print nothing, but from
 * formatCommand it means that the generic line applies.
 */
#include "simulator/frame_print.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <vector>

#include "base/byte_order.h"
#include "base/crypto.h"
#include "mavlink/frame.h"
#include "mavlink/ids.h"
#include "simulator/command_values.h"

namespace tavix::simulator {
namespace {

constexpr std::string_view tag = "[sim/mavlink]";

std::string hex(std::span<const uint8_t> b) { return base::HexEncode(b); }

std::string formatV1(std::span<const uint8_t> d) {
  const size_t n = d[1];
  // A v1 frame is 6 header bytes, the payload and 2 checksum bytes: a payload of 9 needs 17.
  if (d.size() < n + 8) return fmt::format("{} short v1 frame len={}\n", tag, d.size());
  // Message id 0 is the heartbeat.
  if (d[5] == 0) return "";
  return fmt::format("{} v1 msgid={} sysid={} compid={} seq={} len={} payload={}\n", tag, d[5],
                     d[3], d[4], d[2], n, hex(d.subspan(6, n)));
}

// The command-specific lines, or "" when the frame does not qualify for one.
std::string formatCommand(std::span<const uint8_t> d, uint32_t msgid) {
  if (msgid != mavlink::MsgCommandInt && msgid != mavlink::MsgCommandLong) return "";
  auto msg = mavlink::Parse(d);
  if (!msg || msg->Payload.size() < commandPayloadMin) return "";
  const auto p = msg->Payload;
  const uint16_t cmd = base::LoadLE<uint16_t>(p, commandNumberOffset);
  // Has to come before the ROI branch, whose integer coordinates at 16 and 20 exist only in
  // COMMAND_INT; COMMAND_LONG carries floats there.
  if (msgid == mavlink::MsgCommandLong) {
    return fmt::format("{} BRAVUN COMMAND_LONG cmd={} ({})\n", tag, cmd, mavCmdName(cmd));
  }
  // A refused aim gets the plain line: the gimbal does not move.
  if (cmd == mavlink::CmdDoSetROILocation && commandValuesFinite(msgid, p)) {
    // Coordinates arrive in 1e-7 degrees: 400012345 becomes 40.0012345.
    const double lat = base::LoadLE<int32_t>(p, 16) / 1e7;
    const double lon = base::LoadLE<int32_t>(p, 20) / 1e7;
    const double alt = base::LoadLE<float>(p, 24);
    return fmt::format(
        "{} BRAVUN DO_SET_ROI_LOCATION lat={:.7f} lon={:.7f} alt={:.1f}m (gimbal slewing to "
        "ROI)\n",
        tag, lat, lon, alt);
  }
  return fmt::format("{} BRAVUN COMMAND_INT cmd={} ({})\n", tag, cmd, mavCmdName(cmd));
}

std::string formatV2(std::span<const uint8_t> d) {
  const size_t n = d[1];
  // A v2 frame is 10 header bytes, the payload and 2 checksum bytes, so a declared 20 needs 32.
  // Bytes beyond that are accepted and not printed.
  if (d.size() < n + 12) {
    return fmt::format("{} short v2 frame len={} declared={}\n", tag, d.size(), n);
  }
  const uint32_t msgid = base::LoadLE24(d, 7);
  if (msgid == mavlink::MsgHeartbeat) return "";
  const auto payload = d.subspan(10, n);
  // A shorter payload falls through to the generic line, so the stick reads, which end at byte 7,
  // stay in bounds.
  if (msgid == mavlink::MsgManualControl && n >= 10) {
    const auto x = base::LoadLE<int16_t>(payload, 0), y = base::LoadLE<int16_t>(payload, 2),
               z = base::LoadLE<int16_t>(payload, 4), r = base::LoadLE<int16_t>(payload, 6);
    return fmt::format("{} MANUAL_CONTROL x={} y={} z={} r={} {}\n", tag, x, y, z, r,
                       arrowGloss(x, y, z, r));
  }
  if (auto line = formatCommand(d, msgid); !line.empty()) return line;
  return fmt::format("{} msgid={} sysid={} compid={} seq={} len={} payload={}\n", tag, msgid, d[5],
                     d[6], d[4], n, hex(payload));
}

}  // namespace

std::string formatMAVLinkFrame(std::span<const uint8_t> d) {
  // Twelve bytes is the smallest v2 frame, and makes every fixed header offset used by both
  // formatters readable. The limit holds for v1 too, so a v1 frame of 8 to 11 bytes is shown raw.
  if (d.size() < 12 || (d[0] != 0xFD && d[0] != 0xFE)) {
    return fmt::format("{} raw len={} hex={}\n", tag, d.size(), hex(d));
  }
  return d[0] == 0xFE ? formatV1(d) : formatV2(d);
}

void printMAVLinkFrame(std::span<const uint8_t> datagram) {
  const std::string line = formatMAVLinkFrame(datagram);
  if (line.empty()) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The views point at string literals and stay valid for the life of the program.
std::string_view mavCmdName(uint16_t command) {
  switch (command) {
    case 195:
      return "DO_SET_ROI_LOCATION";
    case 201:
      return "DO_SET_ROI";
    case 203:
      return "DO_DIGICAM_CONTROL";
    case 204:
      return "DO_MOUNT_CONFIGURE";
    case 531:
      return "SET_CAMERA_ZOOM";
    default:
      return "MAV_CMD";
  }
}

// Words come in the order x, y, z, r, at most one per stick. The comparisons are strict, so
// exactly 100 or -100 still counts as centred.
std::string arrowGloss(int16_t x, int16_t y, int16_t z, int16_t r) {
  std::vector<std::string_view> tags;
  if (x > 100) tags.push_back("↑pitch-fwd");
  if (x < -100) tags.push_back("↓pitch-back");
  if (y > 100) tags.push_back("→roll-right");
  if (y < -100) tags.push_back("←roll-left");
  if (z > 100) tags.push_back("throttle-up");
  if (z < -100) tags.push_back("throttle-down");
  if (r > 100) tags.push_back("yaw-right");
  if (r < -100) tags.push_back("yaw-left");
  if (tags.empty()) return "(center)";
  return fmt::format("({})", fmt::join(tags, " "));
}

}  // namespace tavix::simulator
