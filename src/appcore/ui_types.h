// Small value types of the window state record that need no widgets.
#pragma once

#include <string>

namespace tavix::appcore {

// One console line: time of day, level word ("error", "warn", "info", or the mesh logger's own),
// source tag and message.
struct logLine {
  std::string ts;
  std::string lvl;
  std::string src;
  std::string msg;

  bool operator==(const logLine&) const = default;
};

// The proxy liveness indicator's verdict: State is "idle", "connected", "retrying" or "stalled".
struct livenessVerdict {
  std::string State;
  std::string Detail;

  bool operator==(const livenessVerdict&) const = default;
};

}  // namespace tavix::appcore
