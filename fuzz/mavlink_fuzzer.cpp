// MAVLink datagrams from the drone and the ground station: the header parser keeps the payload
// inside the datagram, and the logger at its most verbose level handles whatever parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "clilog/clilog.h"
#include "mavlink/frame.h"
#include "mavlink/gimbal.h"
#include "mavlink/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::mavlink;
  static const bool quiet = [] {
    tavix::clilog::SetSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  static Logger logger(LogAll);
  static Logger gimbalLogger(LogGimbal);

  std::span<const uint8_t> in(data, size);
  if (auto m = Parse(in)) {
    if (m->Payload.size() != m->Len) std::abort();
    if (m->Payload.data() < data || m->Payload.data() + m->Payload.size() > data + size) {
      std::abort();
    }
    if (auto g = DecodeGimbal(m->Payload)) (void)ZoomString(truncZoom(g->ZoomState));
  }
  logger.Log(in, DirFromDrone);
  gimbalLogger.Log(in, DirToDrone);
  return 0;
}
