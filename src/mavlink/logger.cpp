/*
 * Writes a short text line for the datagrams that the chosen level lets through. NewLogger maps a
 * configuration word to a level, or to no logger at all. Log parses the frame, picks the line by
 * message id, and for gimbal commands decodes the payload too. At the gimbal level the last zoom
 * is remembered between calls, so repeated commands do not flood the log.
 */
#include "mavlink/logger.h"

#include <string>

#include "base/ascii.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "mavlink/frame.h"
#include "mavlink/gimbal.h"
#include "mavlink/ids.h"

namespace tavix::mavlink {

std::shared_ptr<Logger> NewLogger(std::string_view levelWord) {
  const std::string word = base::ascii::toLower(levelWord);
  if (word == "all") return std::make_shared<Logger>(LogAll);
  if (word == "gimbal") return std::make_shared<Logger>(LogGimbal);
  if (word == "commands") return std::make_shared<Logger>(LogCommands);
  return nullptr;
}

void Logger::Log(std::span<const uint8_t> data, std::string_view direction) {
  // Tested first so that a silent logger does not even parse.
  if (level_ == LogNone) return;
  auto parsed = Parse(data);
  if (!parsed) return;
  const Message& m = *parsed;
  bool commands = level_ == LogCommands || level_ == LogAll;
  bool all = level_ == LogAll;

  switch (m.MsgID) {
    case MsgHeartbeat:
      if (commands) {
        clilog::Printf("[MAV] {} HEARTBEAT sys={} comp={}", direction, m.SysID, m.CompID);
      }
      return;
    case MsgAttitude:
      if (all) clilog::Printf("[MAV] {} ATTITUDE len={}", direction, m.Len);
      return;
    case MsgGlobalPosInt:
      if (all) clilog::Printf("[MAV] {} GPS len={}", direction, m.Len);
      return;
    case MsgCommandLong:
      if (commands) clilog::Printf("[MAV] {} CMD_LONG len={}", direction, m.Len);
      return;
    case MsgCommandAck:
      if (commands) clilog::Printf("[MAV] {} CMD_ACK len={}", direction, m.Len);
      return;
    case MsgDoDigicamCtrl: {
      // A payload under 16 bytes writes nothing, even at level "all"; it does not fall back to the
      // MSG_ line.
      auto g = DecodeGimbal(m.Payload);
      if (!g) return;
      int32_t zoom = truncZoom(g->ZoomState);
      // The exchange stores the new zoom and returns the old one in a single atomic step, so two
      // threads logging the same change cannot both write it. The && keeps other levels from
      // touching the state. Zooms 1.0 and 1.7 both truncate to 1, so the second is dropped, even
      // if its pitch or roll differs. Both directions share this one value.
      if (level_ == LogGimbal && lastZoom_.exchange(zoom) == zoom) return;
      clilog::Printf("[MAV] {} GIMBAL zoom={} pitch={} roll={}", direction, ZoomString(zoom),
                     base::FormatFixed(g->PitchRate, 2), base::FormatFixed(g->RollRate, 2));
      return;
    }
    default:
      if (all) clilog::Printf("[MAV] {} MSG_{} len={}", direction, m.MsgID, m.Len);
      return;
  }
}

}  // namespace tavix::mavlink
