/*
 * Runs a raw serial descriptor whose blocked calls can be woken from another thread. Open sets up
 * the terminal and hands the descriptor to Adopt, which adds a wake-up pipe and builds the object.
 * Read and Write wait in waitFor, which polls the device and the pipe together. Close sets closed_
 * and then puts one byte in the pipe, so a waiter is woken whether it was already in poll or about
 * to enter it.
 */
#include "sensormesh/serial_port.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libserialport.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tavix::sensormesh {
namespace {

base::Error systemError(std::string_view op, const std::string& name, int code) {
  return base::Error::Typed(fmt::format("{} {}: {}", op, name, base::ErrnoReason(code)),
                            SerialPortError{code});
}

// Leaves `out` unset when the rate is not in the table, so the result must be checked before `out`
// is used.
bool speedOf(int baud, speed_t& out) {
  static const std::pair<int, speed_t> rates[] = {
      {9600, B9600},   {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400},
  };
  for (auto [b, s] : rates) {
    if (b == baud) {
      out = s;
      return true;
    }
  }
  return false;
}

// Rounds up, so a 200 µs wait becomes 1 ms and not 0, which would make poll return at once.
// Negative durations become 0 and long ones are capped at 86,400,000 ms, which fits an int.
// Duration::max() is tested first because poll takes -1 as "no limit".
int pollTimeoutMs(base::Duration timeout) {
  if (timeout == base::Duration::max()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 24 * 3600 * 1000));
}

}  // namespace

const base::Error& ErrPortClosed() {
  static const base::Error e("port closed");
  return e;
}

const base::Error& ErrPortEOF() {
  static const base::Error e("EOF");
  return e;
}

base::Result<std::vector<std::string>> ListSerialPorts() {
  std::vector<std::string> names;
#ifdef __APPLE__
  // Call-out ports sort before their tty twins, so a device's cu.* port is tried first.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    std::string n = entry.path().filename().string();
    if (n.starts_with("cu.") || n.starts_with("tty.")) names.push_back(entry.path().string());
  }
  if (ec) return base::Fail(fmt::format("list serial ports: {}", ec.message()));
  std::sort(names.begin(), names.end());
#else
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) {
    // The library allocates this message, so its text is copied before the message is freed.
    char* msg = sp_last_error_message();
    std::string text = fmt::format("list serial ports: {}", msg ? msg : "failed");
    sp_free_error_message(msg);
    return base::Fail(text);
  }
  // The list ends with a null pointer. Each name is copied because it belongs to the list freed
  // below.
  for (sp_port** p = list; *p != nullptr; ++p) names.emplace_back(sp_get_port_name(*p));
  sp_free_port_list(list);
#endif
  return names;
}

base::Result<std::unique_ptr<SerialPort>> SerialPort::Open(const std::string& name, int baud) {
  speed_t speed;
  if (!speedOf(baud, speed)) {
    return base::Fail(base::Error::Typed(
        fmt::format("open {}: unsupported baud rate {}", name, baud), SerialPortError{EINVAL}));
  }
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the process's controlling terminal.
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(systemError("open", name, errno));

  auto fail = [&] {
    // Saved first because close may overwrite errno.
    int code = errno;
    ::close(fd);
    return base::Fail(systemError("open", name, code));
  };
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return fail();
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0, a read on an idle port may return 0, just as at end of file. Read therefore
  // calls read only after poll has reported something.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return fail();
  // Whatever the port holds from before this open was meant for an earlier user (a probe's late
  // answers, half a frame); left in, a partial frame would swallow the first answer we read. What
  // is still in flight lands after this; the link drains it before it starts.
  if (tcflush(fd, TCIFLUSH) != 0) return fail();

  return Adopt(name, fd);
}

// Owns `fd` from the call on, even on failure: it is closed here when the pipe cannot be made, so
// the caller must not close it again.
base::Result<std::unique_ptr<SerialPort>> SerialPort::Adopt(std::string name, int fd) {
  int wake[2];
  if (::pipe(wake) != 0) {
    int code = errno;
    ::close(fd);
    return base::Fail(systemError("open", name, code));
  }
  for (int w : wake) ::fcntl(w, F_SETFD, FD_CLOEXEC);
  ::fcntl(wake[1], F_SETFL, O_NONBLOCK);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<SerialPort>(new SerialPort(std::move(name), fd, wake[0], wake[1]));
}

SerialPort::SerialPort(std::string name, int fd, int wakeRead, int wakeWrite)
    : name_(std::move(name)), fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

SerialPort::~SerialPort() {
  ::close(fd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void SerialPort::Close() {
  if (closed_.exchange(true)) return;
  // The byte stays in the pipe, so every waiter, now or later, sees it.
  uint8_t b = 1;
  (void)!::write(wakeWrite_, &b, 1);
}

// False means the timeout passed; a closed port comes back as ErrPortClosed. True covers hang-ups
// and device errors too, which the following read or write then reports.
base::Result<bool> SerialPort::waitFor(short events, base::Duration timeout) {
  pollfd fds[2] = {{fd_, events, 0}, {wakeRead_, POLLIN, 0}};
  int n;
  do {
    n = ::poll(fds, 2, pollTimeoutMs(timeout));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::Fail(systemError("poll", name_, errno));
  // Checked before readiness, so a close wins over data that is still waiting.
  if (closed_.load() || (fds[1].revents & POLLIN)) return base::Fail(ErrPortClosed());
  return n > 0;
}

base::Result<size_t> SerialPort::Read(std::span<uint8_t> buf, base::Duration timeout) {
  if (closed_.load()) return base::Fail(ErrPortClosed());
  auto ready = waitFor(POLLIN, timeout);
  if (!ready) return base::Fail(ready.error());
  if (!*ready) return size_t{0};
  ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n > 0) return static_cast<size_t>(n);
  // `buf` must not be empty, since a read of zero bytes also returns 0 and would be reported as
  // end of file.
  if (n == 0) return base::Fail(ErrPortEOF());
  if (errno == EAGAIN || errno == EINTR) return size_t{0};
  return base::Fail(systemError("read", name_, errno));
}

base::Status SerialPort::Write(std::span<const uint8_t> b) {
  while (!b.empty()) {
    if (closed_.load()) return base::Fail(ErrPortClosed());
    ssize_t n = ::write(fd_, b.data(), b.size());
    if (n > 0) {
      // The device may take only part: if 128 of 200 bytes go out, the loop goes on with the
      // remaining 72.
      b = b.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return base::Fail(systemError("write", name_, errno));
    }
    auto ready = waitFor(POLLOUT, base::Duration::max());
    if (!ready) return base::Fail(ready.error());
  }
  return {};
}

}  // namespace tavix::sensormesh
