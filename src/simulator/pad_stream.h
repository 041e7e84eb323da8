// Sending the operator pads' frames: the hold-to-stream task of a held pad button and the
// three-frame burst of a one-shot button. Each call opens its own UDP socket connected to the
// target and has its own sequence counter starting at 0; nothing is shared between calls.
//
// Threads: each function runs on the caller's task (one task per press or tap) and blocks until
// it is done. Send errors are ignored (nobody listening is no failure for UDP). A target that
// does not resolve ends the call without a line; a socket that cannot be opened logs one line
// through the process logger.
#pragma once

#include <chrono>
#include <string_view>

#include "base/context.h"
#include "simulator/pads.h"

namespace tavix::simulator {

// Where the pads send: the client role's listener for a ground station's MAVLink.
inline constexpr std::string_view padTarget = "127.0.0.1:14551";

struct PadTimings {
  std::chrono::nanoseconds tick = std::chrono::milliseconds(40);        // held: one frame per tick
  std::chrono::nanoseconds stopGap = std::chrono::milliseconds(15);     // after each stop frame
  std::chrono::nanoseconds oneShotGap = std::chrono::milliseconds(40);  // after each one-shot
};

// The release of a held button and a one-shot tap each send their frame this often.
inline constexpr int padRepeat = 3;

// Streams `active` once per tick (the first one tick after the call) until ctx ends, then sends
// `stop` three times, stopGap apart, continuing the sequence (8 bits, wrapping after 255). Ticks
// missed while the task was held up are skipped, not sent in a burst. A socket that cannot be
// opened logs "mavstream dial: <error>" and sends nothing.
void streamMavFrames(const base::Context& ctx, std::string_view addr, const FrameMaker& active,
                     const FrameMaker& stop, const PadTimings& timings = {});

// Sends `frame` with sequence 0, 1, 2, waiting oneShotGap after each, then logs `doneLine`.
// A socket that cannot be opened logs "<dialLabel>: <error>" instead ("mode dial", "ircal dial").
// Returns early, without the line, when ctx ends. Returns whether all three were sent.
bool sendOneShot(const base::Context& ctx, std::string_view addr, const FrameMaker& frame,
                 std::string_view dialLabel, std::string_view doneLine,
                 const PadTimings& timings = {});

}  // namespace tavix::simulator
