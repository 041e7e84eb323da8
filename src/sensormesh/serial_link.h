// The companion link over a USB serial port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "sensormesh/frame.h"
#include "sensormesh/link.h"
#include "sensormesh/model.h"
#include "sensormesh/serial_port.h"

namespace tavix::sensormesh {

// Receives each frame on the reading thread, in order; it must not block for long.
using FrameCallback = std::function<void(const Frame&)>;

// Runs a session of `link` over `port` until the port fails, a write fails or `stop` ends; returns
// the error that ended it: the open error (no session started), the write error, the read error
// ("EOF" when the device side closed), or ErrPortClosed after `stop`, also when no byte had
// arrived yet. Blocks the caller, which reads, deframes and calls `onFrame`.
//
// The session starts on a clean stream: what the port delivers after the open is dropped until
// the line has been quiet for timings.OpenQuiet, and only then is the handshake written. Until
// the radio has reported SELF_INFO and DEVICE_INFO, the link asks for them again (through the
// link's queue, so after the handshake) every timings.IdentityWait, once the line is quiet.
base::Error RunSerialStop(std::shared_ptr<CompanionLink> link, const std::string& port, int baud,
                          std::shared_ptr<const Model> model, const FrameCallback& onFrame,
                          const base::Context& stop, LinkTimings timings = {});

// The session part of RunSerialStop over a port already open.
base::Error runSerialLink(std::shared_ptr<CompanionLink> link, std::unique_ptr<SerialPort> serial,
                          std::shared_ptr<const Model> model, const FrameCallback& onFrame,
                          const base::Context& stop, LinkTimings timings = {});

}  // namespace tavix::sensormesh
