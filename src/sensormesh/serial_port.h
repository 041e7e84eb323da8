// A serial port opened raw at 8N1, with reads that a Close() from another thread wakes at once.
//
// The descriptor is owned by the object and released only by its destructor, after the threads
// that read or write it are done; Close() marks the port closed and wakes blocked calls through
// a wake-up pipe, so a stop never closes a descriptor under a blocked reader. End of file (the
// other side of a pseudo-terminal closed) and EIO/ENODEV (a USB device unplugged) are errors:
// a read of 0 bytes from the device is never taken for "no data yet". DTR/RTS are left alone
// (pseudo-terminals refuse them) and no exclusive-use flag is set (it would outlive the close
// and lock out a later non-root open).
//
// Read and Write may run on different threads at the same time; Close on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tavix::sensormesh {

// The system error behind a failed open, read or write, for callers that must tell causes apart
// (permission denied).
struct SerialPortError {
  int Code = 0;  // errno
};

const base::Error& ErrPortClosed();  // "port closed": the call ran into Close()
const base::Error& ErrPortEOF();     // "EOF": the device side went away

// The serial port names of this machine in the order the system lists them. On macOS the
// cu.* and tty.* device files in name order.
base::Result<std::vector<std::string>> ListSerialPorts();

class SerialPort {
 public:
  // Opens `name` at `baud` (a standard rate such as 115200), 8 data bits, no parity, one stop
  // bit, with the input received before the open discarded. Errors read "open <name>: <reason>"
  // and carry SerialPortError.
  static base::Result<std::unique_ptr<SerialPort>> Open(const std::string& name, int baud);

  // Takes an open descriptor as it is, without terminal settings: for links over descriptors
  // that are no terminal (a socket pair in tests). Fails only when no wake-up pipe can be made.
  static base::Result<std::unique_ptr<SerialPort>> Adopt(std::string name, int fd);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Up to buf.size() bytes; 0 only when `timeout` passed with nothing to read (Duration::max()
  // waits until data, an error or Close()).
  base::Result<size_t> Read(std::span<uint8_t> buf, base::Duration timeout);
  // Writes all of `b`, waiting while the device's buffer is full.
  base::Status Write(std::span<const uint8_t> b);
  // Wakes blocked calls, which return ErrPortClosed, as do all later calls.
  void Close();

  const std::string& Name() const { return name_; }

 private:
  SerialPort(std::string name, int fd, int wakeRead, int wakeWrite);
  // Waits for `events` on the port or a wake-up; false when closed.
  base::Result<bool> waitFor(short events, base::Duration timeout);

  const std::string name_;
  const int fd_;
  const int wakeRead_, wakeWrite_;
  std::atomic<bool> closed_{false};
};

}  // namespace tavix::sensormesh
