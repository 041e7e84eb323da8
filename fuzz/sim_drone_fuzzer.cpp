// Datagrams reaching the simulated drone from anyone on the network: the reaction and the console
// line must hold up on every input, the gimbal target stays in range, and at most one
// acknowledgement goes out per datagram.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "simulator/drone.h"
#include "simulator/frame_print.h"

using tavix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::simulator;
  std::span<const uint8_t> d(data, size);
  const DroneConfig cfg = DefaultDroneConfig();
  GimbalState gimbal(cfg);
  int acks = 0;
  reactToCommand(d, cfg, gimbal, [&](const FrameBuilder& build) {
    check(build(0).size() == 22);
    ++acks;
  });
  check(acks <= 1);
  auto [az, el] = gimbal.target();
  check(az >= 0 && az < 360);
  check(el >= gimbalElMin && el <= gimbalElMax);
  const std::string line = formatMAVLinkFrame(d);
  check(line.empty() || (line.rfind("[sim/mavlink] ", 0) == 0 && line.back() == '\n'));
  return 0;
}
