#include "sensormesh/serial_link.h"

#include <array>
#include <mutex>
#include <optional>
#include <thread>

#include "sensormesh/serial_port.h"

namespace tavix::sensormesh {

base::Error RunSerialStop(std::shared_ptr<CompanionLink> link, const std::string& port, int baud,
                          std::shared_ptr<const Model> model, const FrameCallback& onFrame,
                          const base::Context& stop, LinkTimings timings) {
  auto opened = SerialPort::Open(port, baud);
  if (!opened) return opened.error();
  return runSerialLink(std::move(link), std::move(*opened), std::move(model), onFrame, stop,
                       std::move(timings));
}

base::Error runSerialLink(std::shared_ptr<CompanionLink> link, std::unique_ptr<SerialPort> serial,
                          std::shared_ptr<const Model> model, const FrameCallback& onFrame,
                          const base::Context& stop, LinkTimings timings) {
  auto [done, closeDone] = base::Context::WithCancel(base::Context::Background());

  // A stop wakes the blocked read through the port's wake-up pipe; the descriptor stays open
  // until every thread using it has been joined below.
  std::jthread watcher([&, done = done] {
    base::WaitEither(stop, done);
    if (stop.Done()) serial->Close();
  });

  // A failed write ends the whole link, so it never looks alive while nothing reaches the radio.
  std::mutex writeErrMu;
  std::optional<base::Error> writeErr;
  auto write = [&](std::span<const uint8_t> b) -> base::Status {
    auto st = serial->Write(b);
    if (!st) {
      {
        std::lock_guard lock(writeErrMu);
        if (!writeErr) writeErr = st.error();
      }
      serial->Close();
    }
    return st;
  };
  auto session = StartLink(std::move(link), write, std::move(model), done, std::move(timings));

  Deframer deframer;
  std::array<uint8_t, 1024> buf;
  base::Error ended;
  while (true) {
    auto n = serial->Read(buf, base::Duration::max());
    if (!n) {
      ended = n.error();
      break;
    }
    for (const Frame& f : deframer.Push(std::span<const uint8_t>(buf.data(), *n))) onFrame(f);
  }

  // A write that failed first closed the port and is the cause; writes that fail from here on
  // only ran into the teardown.
  std::optional<base::Error> cause;
  {
    std::lock_guard lock(writeErrMu);
    cause = writeErr;
  }
  closeDone();
  serial->Close();
  session.reset();
  watcher = {};
  return cause ? *cause : ended;
}

}  // namespace tavix::sensormesh
