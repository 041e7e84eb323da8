// The MAVLink message logger: at most one "[MAV] ..." line per datagram, filtered by level.
//
// One Logger is shared by an endpoint's two pump tasks; Log is safe from any thread (its only
// state, the last logged zoom, is swapped atomically). A null logger means logging is off.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tavix::mavlink {

enum LogLevel : uint8_t {
  LogNone = 0,
  LogGimbal = 1,
  LogCommands = 2,
  LogAll = 3,
};

// Direction labels: from the drone towards the ground station, and the other way.
inline constexpr std::string_view DirFromDrone = "QUIM5->ZEB7";
inline constexpr std::string_view DirToDrone = "ZEB7->QUIM5";

class Logger {
 public:
  explicit Logger(LogLevel level) : level_(level) {}

  // Parses `data` and writes at most one line; nothing when the parse fails.
  void Log(std::span<const uint8_t> data, std::string_view direction);

  LogLevel level() const { return level_; }

 private:
  LogLevel level_;
  std::atomic<int32_t> lastZoom_{-1};
};

// The word is lower-cased: "all", "gimbal", "commands" give a logger; any other word ("none"
// included) gives nullptr.
std::shared_ptr<Logger> NewLogger(std::string_view levelWord);

}  // namespace tavix::mavlink
