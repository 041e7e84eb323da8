// Framer: cuts one direction of an RTSP connection into whole messages, so that a URL or a
// Transport value that a peer's write split across two reads is still seen in one piece.
//
// A message is a start line with its headers up to the blank line, plus a body as long as its
// Content-Length. Interleaved binary frames ("$", channel, 16-bit length, data) and the bytes
// that cannot be framed (stray line ends, bytes that do not begin a start line, such as a body
// sent without Content-Length, a header block longer than kMaxHeaderBytes, a body longer than
// kMaxBodyBytes) are passed through unchanged without being held back longer than needed.
// Owned by one pump at a time; not safe to share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::rtsp {

class Framer {
 public:
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr size_t kMaxBodyBytes = 1024 * 1024;

  struct Segment {
    bool message = false;  // a whole RTSP message; otherwise bytes to pass on unchanged
    std::string data;
  };

  // Appends `data` and returns every segment it completed, in stream order. An incomplete
  // message waits for the next call.
  std::vector<Segment> Feed(std::string_view data);
  // Bytes held for an incomplete message.
  size_t Held() const { return buf_.size(); }

 private:
  std::string buf_;
  size_t passRemaining_ = 0;  // bytes still to pass through (binary frame, oversized body)
};

}  // namespace tavix::rtsp
