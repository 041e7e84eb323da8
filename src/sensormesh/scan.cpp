/*
 * Tries the listed ports one after another until a radio answers, then boils the findings down to
 * one outcome and its user text. Each probe leaves its result as flags and an error in a
 * portProbe, and the classification looks at nothing else. Listing, opening and the two time
 * limits come in through ScanDeps, so the same path runs on real and fake ports.
 */
#include "sensormesh/scan.h"

#include <fmt/format.h>

#include <cerrno>

#include "sensormesh/commands.h"
#include "sensormesh/frame.h"

namespace tavix::sensormesh {

bool looksLikeSerialDevice(std::string_view name) {
  // Matches anywhere in the name, so a leading path such as /dev/cu. does not matter.
  for (std::string_view p : {"usbmodem", "usbserial", "ttyUSB", "ttyACM", "COM"}) {
    if (name.find(p) != std::string_view::npos) return true;
  }
  return false;
}

bool isPermissionDenied(const std::optional<base::Error>& err) {
  if (!err) return false;
  const SerialPortError* e = err->As<SerialPortError>();
  // The error code decides, not the message: a plain error that says "permission denied" does not
  // count.
  return e != nullptr && (e->Code == EACCES || e->Code == EPERM);
}

portProbe probePort(const std::string& port, int baud, const ScanDeps& deps) {
  portProbe p;
  p.port = port;
  auto opened = deps.OpenPort(port, baud);
  if (!opened) {
    p.openErr = opened.error();
    p.permissionDenied = isPermissionDenied(p.openErr);
    return p;
  }
  p.opened = true;
  std::unique_ptr<SerialPort> serial = std::move(*opened);
  // A failed write returns with `opened` set and `responded` false, which is later reported as no
  // response, not as a failed open.
  if (!serial->Write(cmdAppStart("probe")) || !serial->Write(cmdDeviceQuery())) return p;

  // Both answers are read before the port is closed: the one left in flight would arrive split
  // across this close and the next open, which is the link's, a moment later.
  Deframer deframer;
  std::array<uint8_t, 512> buf;
  bool self = false, device = false;
  auto deadline = base::Clock::now() + deps.AnswerDeadline;
  // The deadline is checked between reads only, so a silent port can take about one ReadTimeout
  // longer: 1700 ms with the defaults.
  while (base::Clock::now() < deadline && !(self && device)) {
    auto n = serial->Read(buf, deps.ReadTimeout);
    // A read error ends the probe but keeps an answer already seen, since `responded` was set in
    // an earlier round.
    if (!n) return p;
    // Answered, and then a read's time of silence: whatever else it had to say was lost.
    if (*n == 0 && p.responded) break;
    for (const Frame& f : deframer.Push(std::span<const uint8_t>(buf.data(), *n))) {
      // Only these two types count as an answer; a device that replies with a plain OK stays
      // unresponsive. The flags add up over rounds because the two replies may come in separate
      // reads.
      self = self || f.Type == pktSelfInfo;
      device = device || f.Type == pktDeviceInfo;
    }
    p.responded = self || device;
  }
  return p;
}

GatewayScan classifyScan(const std::vector<portProbe>& probes) {
  const portProbe* denied = nullptr;
  const portProbe* opened = nullptr;
  const portProbe* failed = nullptr;
  // Keeps the first probe of each kind and ranks the kinds after the loop, so order among the
  // ports does not decide between them. A responder returns at once, even behind a denied port.
  for (const auto& p : probes) {
    if (p.responded) return GatewayScan{ScanFound, p.port, std::nullopt};
    // Must come before the openErr test: a denied probe carries an error too and would otherwise
    // count as a plain open failure.
    if (p.permissionDenied) {
      if (!denied) denied = &p;
    } else if (p.opened) {
      if (!opened) opened = &p;
    } else if (p.openErr) {
      if (!failed) failed = &p;
    }
  }
  if (denied) return GatewayScan{ScanPermissionDenied, denied->port, denied->openErr};
  if (opened) return GatewayScan{ScanNoResponse, opened->port, std::nullopt};
  if (failed) return GatewayScan{ScanOpenFailed, failed->port, failed->openErr};
  return GatewayScan{};
}

GatewayScan scanForGateway(int baud, const ScanDeps& deps) {
  auto ports = deps.ListPorts();
  // No port is to blame when the listing itself fails, so the port stays empty and only the error
  // is passed on.
  if (!ports) return GatewayScan{ScanOpenFailed, "", ports.error()};
  std::vector<portProbe> probes;
  for (const auto& port : *ports) {
    if (!looksLikeSerialDevice(port)) continue;
    probes.push_back(probePort(port, baud, deps));
    if (probes.back().responded) break;
  }
  return classifyScan(probes);
}

GatewayScan ScanForGateway(int baud) { return scanForGateway(baud, ScanDeps{}); }

std::string DetectGatewayPort(int baud) {
  GatewayScan s = ScanForGateway(baud);
  return s.Outcome == ScanFound ? s.Port : std::string();
}

std::string gatewayScanMessage(const GatewayScan& scan, std::string_view os) {
  switch (scan.Outcome) {
    case ScanNoPorts:
      return "No gateway detected — check the USB cable/connection.";
    case ScanPermissionDenied:
      // The dialout advice is for Linux alone; every other `os` value gets the general text below.
      if (os == "linux") {
        return fmt::format(
            "Gateway found at {0} but permission denied. Add your user to the dialout group: sudo "
            "usermod -aG dialout $USER, then log out and back in. (Quick one-off: sudo chmod 666 "
            "{0}.)",
            scan.Port);
      }
      return fmt::format(
          "Gateway found at {} but permission denied — check the serial port's access "
          "permissions.",
          scan.Port);
    case ScanNoResponse:
      return "Gateway port opened but no valid response — check the gateway firmware.";
    case ScanOpenFailed:
      if (scan.Err) {
        return fmt::format("Gateway found at {} but could not be opened: {}.", scan.Port,
                           scan.Err->Message());
      }
      return fmt::format("Gateway found at {} but could not be opened.", scan.Port);
    // ScanFound ends here: success needs no message.
    default:
      return "";
  }
}

std::string GatewayScanMessage(const GatewayScan& scan) {
#ifdef __APPLE__
  return gatewayScanMessage(scan, "darwin");
#else
  return gatewayScanMessage(scan, "linux");
#endif
}

}  // namespace tavix::sensormesh
