// ConnReader: a buffered reader over one RTSP TCP connection, with a bound on every line and a
// deadline on every read.
//
// Owned by the task that reads the connection (another task may write to it). The buffer holds
// what arrived behind a response, so interleaved frames that follow an answer are not lost.
// Reads fail with the connection's error (ErrTimeout when the deadline passed, ErrClosed after
// Close, which another task may call to wake a blocked read) or with ErrLineTooLong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"

namespace tavix::rtsp {

// "RTSP line too long".
const base::Error& ErrLineTooLong();

class ConnReader {
 public:
  explicit ConnReader(base::net::TCPConn& conn, size_t bufferSize = 4096);

  // The next byte, not consumed.
  base::Result<uint8_t> Peek(base::Clock::time_point deadline);
  // One line up to and including its LF; more than maxLen bytes without one fails.
  base::Result<std::string> ReadLine(size_t maxLen, base::Clock::time_point deadline);
  // Exactly out.size() bytes.
  base::Status ReadFull(std::span<uint8_t> out, base::Clock::time_point deadline);

 private:
  base::Status fill(base::Clock::time_point deadline);

  base::net::TCPConn& conn_;
  std::vector<uint8_t> buf_;
  size_t start_ = 0, end_ = 0;  // unread bytes are buf_[start_, end_)
};

}  // namespace tavix::rtsp
