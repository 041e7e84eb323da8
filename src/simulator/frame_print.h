// The simulated drone's console: one readable line per received datagram, for a person watching
// what reaches the drone. Pure formatting plus one stdout writer; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavix::simulator {

// The line for one datagram, newline included, or "" for a heartbeat (those arrive every
// second and would drown the rest).
std::string formatMAVLinkFrame(std::span<const uint8_t> datagram);

// Writes formatMAVLinkFrame's line to standard output in one write, flushed.
void printMAVLinkFrame(std::span<const uint8_t> datagram);

// "DO_SET_ROI_LOCATION", "DO_SET_ROI", "DO_DIGICAM_CONTROL", "DO_MOUNT_CONFIGURE",
// "SET_CAMERA_ZOOM"; "MAV_CMD" for any other command number.
std::string_view mavCmdName(uint16_t command);

// The stick deflections beyond +-100 as words, e.g. "(↑pitch-fwd yaw-left)"; "(center)" when
// every stick is near the middle.
std::string arrowGloss(int16_t x, int16_t y, int16_t z, int16_t r);

}  // namespace tavix::simulator
