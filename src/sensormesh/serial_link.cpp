#include "sensormesh/serial_link.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <thread>

#include "sensormesh/commands.h"
#include "sensormesh/serial_port.h"

namespace tavix::sensormesh {
namespace {

// Reads and drops what the port delivers until a read of `quiet` brings nothing, or `limit` has
// passed. The error of a failed read (the port closed by a stop, the device gone).
base::Status drainUntilQuiet(SerialPort& port, base::Duration quiet, base::Duration limit) {
  std::array<uint8_t, 1024> buf;
  const auto until = base::Clock::now() + limit;
  while (base::Clock::now() < until) {
    auto n = port.Read(buf, quiet);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
  }
  return {};
}

}  // namespace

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
  // Whatever an earlier user of the port left in flight (a probe's late answer, split by the
  // close and this open) is read and dropped before the handshake goes out, so the deframer
  // starts on a frame boundary and the handshake's answers are the first frames it sees.
  if (auto drained = drainUntilQuiet(*serial, timings.OpenQuiet, timings.OpenDrainLimit);
      !drained) {
    closeDone();
    serial->Close();
    watcher = {};
    return drained.error();
  }
  const base::Duration quiet = timings.OpenQuiet;
  const base::Duration identityWait = timings.IdentityWait;
  auto session = StartLink(link, write, std::move(model), done, std::move(timings));

  // Until the radio has named itself, the link asks again every identityWait; each time only
  // once the line is quiet, dropping what a quiet line left half framed, so the answer cannot be
  // spliced onto a stale start.
  bool haveSelf = false, haveDevice = false;
  auto lastByte = base::Clock::now();
  auto askAt = lastByte + identityWait;
  Deframer deframer;
  std::array<uint8_t, 1024> buf;
  base::Error ended;
  while (true) {
    const bool waiting = !haveSelf || !haveDevice;
    const auto now = base::Clock::now();
    auto n = serial->Read(
        buf, waiting ? std::max(askAt - now, base::Duration::zero()) : base::Duration::max());
    if (!n) {
      ended = n.error();
      break;
    }
    if (*n > 0) {
      lastByte = base::Clock::now();
      for (const Frame& f : deframer.Push(std::span<const uint8_t>(buf.data(), *n))) {
        haveSelf = haveSelf || f.Type == pktSelfInfo;
        haveDevice = haveDevice || f.Type == pktDeviceInfo;
        onFrame(f);
      }
      continue;
    }
    if (!waiting || base::Clock::now() < askAt) continue;
    if (base::Clock::now() - lastByte < quiet) {
      askAt = lastByte + quiet;
      continue;
    }
    deframer = Deframer();
    link->Tlog("debug", "link", "no identity from the radio yet; asking again");
    if (!haveSelf) link->Send(cmdAppStart(linkAppName));
    if (!haveDevice) link->Send(cmdDeviceQuery());
    askAt = base::Clock::now() + identityWait;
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
