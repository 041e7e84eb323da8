// Small value types of the window state record that need no widgets.
#pragma once

#include <string>

namespace tavix::appcore {

// State of the control-server connection shown by the server bar.
enum class connStatus : int { connConnecting = 0, connConnected = 1, connDisconnected = 2 };

// One console line: time of day, level word ("error", "warn", "info", or the mesh logger's own),
// source tag and message.
struct logLine {
  std::string ts;
  std::string lvl;
  std::string src;
  std::string msg;
};

// The proxy liveness indicator's verdict: State is "idle", "connected", "retrying" or "stalled".
struct livenessVerdict {
  std::string State;
  std::string Detail;
};

}  // namespace tavix::appcore
