#include "rtsp/framer.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/byte_order.h"
#include "base/crypto.h"

namespace tavix::rtsp {
namespace {

// Offset just past the blank line that ends the header block starting at `from`; nothing when it
// has not arrived yet. Bare LF line ends are accepted as well as CR LF.
std::optional<size_t> headerEnd(std::string_view buf, size_t from) {
  for (size_t i = buf.find('\n', from); i != std::string_view::npos; i = buf.find('\n', i + 1)) {
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  return std::nullopt;
}

// The Content-Length of a header block; 0 when absent or not a number.
size_t contentLength(std::string_view headers) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t eol = headers.find('\n', pos);
    if (eol == std::string_view::npos) eol = headers.size();
    std::string_view line = headers.substr(pos, eol - pos);
    pos = eol + 1;
    if (!base::ascii::hasPrefixFold(line, "content-length")) continue;
    line.remove_prefix(std::string_view("content-length").size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() != ':') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t v = 0;
    bool any = false;
    for (char c : line) {
      if (c < '0' || c > '9') break;
      any = true;
      v = v * 10 + static_cast<size_t>(c - '0');
      if (v > (size_t{1} << 40)) break;  // absurd: handled as oversized by the caller
    }
    return any ? v : 0;
  }
  return 0;
}

// Whether `s` begins a start line, or could once more bytes arrive: "RTSP/" or a method name and
// a blank.
bool couldStartMessage(std::string_view s) {
  static constexpr std::string_view starts[] = {
      "RTSP/",     "OPTIONS ",       "DESCRIBE ",      "SETUP ",    "PLAY ",   "PAUSE ",
      "TEARDOWN ", "GET_PARAMETER ", "SET_PARAMETER ", "ANNOUNCE ", "RECORD ", "REDIRECT "};
  for (std::string_view start : starts) {
    if (s.size() >= start.size() ? s.starts_with(start) : start.starts_with(s)) return true;
  }
  return false;
}

}  // namespace

std::vector<Framer::Segment> Framer::Feed(std::string_view data) {
  std::vector<Segment> out;
  auto pass = [&out](std::string_view bytes) {
    if (bytes.empty()) return;
    if (!out.empty() && !out.back().message) {
      out.back().data.append(bytes);
    } else {
      out.push_back({false, std::string(bytes)});
    }
  };

  buf_.append(data);
  const std::string_view buf = buf_;
  size_t pos = 0;
  while (pos < buf.size()) {
    if (passRemaining_ > 0) {
      const size_t n = std::min(passRemaining_, buf.size() - pos);
      pass(buf.substr(pos, n));
      pos += n;
      passRemaining_ -= n;
      continue;
    }
    const char first = buf[pos];
    if (first == '$') {
      if (buf.size() - pos < 4) break;
      passRemaining_ = 4 + size_t{base::LoadBE<uint16_t>(base::AsBytes(buf), pos + 2)};
      continue;
    }
    if (first == '\r' || first == '\n') {  // stray line end between messages
      pass(buf.substr(pos, 1));
      ++pos;
      continue;
    }
    if (!couldStartMessage(buf.substr(pos))) {
      // Not a message start (a body sent without Content-Length, or no RTSP at all): pass it on
      // now rather than hold it for a blank line that may never come.
      pass(buf.substr(pos));
      pos = buf.size();
      break;
    }
    const auto end = headerEnd(buf, pos);
    if (!end) {
      if (buf.size() - pos > kMaxHeaderBytes) {  // not RTSP, or a hostile peer: do not hold it
        pass(buf.substr(pos));
        pos = buf.size();
      }
      break;
    }
    const size_t body = contentLength(buf.substr(pos, *end - pos));
    if (body > kMaxBodyBytes) {
      pass(buf.substr(pos, *end - pos));
      pos = *end;
      passRemaining_ = body;
      continue;
    }
    if (buf.size() - *end < body) break;
    out.push_back({true, std::string(buf.substr(pos, *end + body - pos))});
    pos = *end + body;
  }
  buf_.erase(0, pos);
  return out;
}

}  // namespace tavix::rtsp
