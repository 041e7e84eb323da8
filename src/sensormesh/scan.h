// Finding the serial port that carries a companion radio.
//
// The scan lists the ports, probes those whose names look like USB serial devices with an
// app-start and a device query, and classifies what it saw so the user can be told what is
// wrong: nothing plugged in, no permission, a port that does not answer, or one that cannot be
// opened. Holds no state between calls; each probe opens, uses and closes its port. Blocking;
// call from a background task.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sensormesh/serial_port.h"

namespace tavix::sensormesh {

using namespace std::chrono_literals;

enum ScanOutcome : int {
  ScanFound = 0,             // a port answered
  ScanNoPorts = 1,           // no gateway found and nothing else to report
  ScanPermissionDenied = 2,  // a device-like port was refused for lack of permission
  ScanNoResponse = 3,        // a port opened but did not answer
  ScanOpenFailed = 4,        // a port could not be opened, or the ports could not be listed
};

struct GatewayScan {
  ScanOutcome Outcome = ScanNoPorts;
  std::string Port;                // the port concerned, empty when none
  std::optional<base::Error> Err;  // the open or listing error
};

struct portProbe {
  std::string port;
  bool opened = false;
  bool permissionDenied = false;
  bool responded = false;
  std::optional<base::Error> openErr;
};

// What a scan needs of the machine, replaceable in tests (pseudo-terminals are not listed).
struct ScanDeps {
  std::function<base::Result<std::vector<std::string>>()> ListPorts = ListSerialPorts;
  std::function<base::Result<std::unique_ptr<SerialPort>>(const std::string&, int)> OpenPort =
      SerialPort::Open;
  // One read of the probe; once the radio answered, a read this long without a byte ends it.
  base::Duration ReadTimeout = 200ms;
  base::Duration AnswerDeadline = 1500ms;  // how long a probed port may stay silent
};

// A name containing "usbmodem", "usbserial", "ttyUSB", "ttyACM" or "COM".
bool looksLikeSerialDevice(std::string_view name);

GatewayScan ScanForGateway(int baud);
GatewayScan scanForGateway(int baud, const ScanDeps& deps);
// The port of a found gateway, empty otherwise.
std::string DetectGatewayPort(int baud);

portProbe probePort(const std::string& port, int baud, const ScanDeps& deps = {});
GatewayScan classifyScan(const std::vector<portProbe>& probes);
// True when the error is, or wraps, a serial port error with the permission-denied code.
bool isPermissionDenied(const std::optional<base::Error>& err);

// The user text for the outcome on this operating system; empty for ScanFound.
std::string GatewayScanMessage(const GatewayScan& scan);
// `os` is "linux" or "darwin".
std::string gatewayScanMessage(const GatewayScan& scan, std::string_view os);

}  // namespace tavix::sensormesh
