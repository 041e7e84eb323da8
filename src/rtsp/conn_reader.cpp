/*
 * Serves bytes from one buffer and reads from the connection when that buffer is empty. Peek,
 * ReadLine and ReadFull share the start_ and end_ positions, and whatever they leave unread is
 * there for the next call. The deadline is a point in time, so several reads within one call share
 * one limit.
 */
#include "rtsp/conn_reader.h"

#include <algorithm>
#include <cstring>

namespace tavix::rtsp {

const base::Error& ErrLineTooLong() {
  static const base::Error err("RTSP line too long");
  return err;
}

ConnReader::ConnReader(base::net::TCPConn& conn, size_t bufferSize)
    : conn_(conn), buf_(std::max<size_t>(bufferSize, 16)) {}

base::Status ConnReader::fill(base::Clock::time_point deadline) {
  // Callers come here with no unread bytes, so this reset frees the whole buffer for the read.
  if (start_ == end_) start_ = end_ = 0;
  const auto left = deadline - base::Clock::now();
  if (left <= base::Duration::zero()) return base::Fail(base::net::ErrTimeout());
  auto n = conn_.Read(std::span(buf_).subspan(end_), left);
  if (!n) return base::Fail(n.error());
  end_ += *n;
  return {};
}

base::Result<uint8_t> ConnReader::Peek(base::Clock::time_point deadline) {
  if (start_ == end_) {
    if (auto st = fill(deadline); !st) return base::Fail(st.error());
  }
  return buf_[start_];
}

base::Result<std::string> ConnReader::ReadLine(size_t maxLen, base::Clock::time_point deadline) {
  std::string line;
  while (true) {
    const auto first = buf_.begin() + static_cast<long>(start_);
    const auto last = buf_.begin() + static_cast<long>(end_);
    const auto lf = std::find(first, last, '\n');
    // Counts the LF when there is one: with "ab\ncd" unread, take is 3 and "cd" stays.
    const size_t take = static_cast<size_t>(lf - first) + (lf == last ? 0 : 1);
    // Checked before appending, so line never exceeds maxLen; parts taken in earlier rounds are
    // already consumed and are not put back on failure.
    if (line.size() + take > maxLen) return base::Fail(ErrLineTooLong());
    line.append(first, first + static_cast<long>(take));
    start_ += take;
    if (lf != last) return line;
    if (auto st = fill(deadline); !st) return base::Fail(st.error());
  }
}

base::Status ConnReader::ReadFull(std::span<uint8_t> out, base::Clock::time_point deadline) {
  size_t got = 0;
  while (got < out.size()) {
    if (start_ == end_) {
      if (auto st = fill(deadline); !st) return st;
    }
    const size_t n = std::min(out.size() - got, end_ - start_);
    std::memcpy(out.data() + got, buf_.data() + start_, n);
    start_ += n;
    got += n;
  }
  return {};
}

}  // namespace tavix::rtsp
