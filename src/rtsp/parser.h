// Parser splits one connection's RTSP byte stream into lines and picks out the RTP ports
// announced in them. Owned by that connection's reading task; not safe to share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::rtsp {

struct FeedResult {
  // Complete lines, without the line feed and one carriage return before it.
  std::vector<std::string> Lines;
  // client_port then server_port of each line, in the order found.
  std::vector<uint16_t> Ports;
};

class Parser {
 public:
  // Most bytes held without a line feed; past it the buffered tail is dropped, so that a peer
  // that never ends a line cannot grow memory without bound.
  static constexpr size_t MaxLineLength = 64 * 1024;

  // Appends `data`; returns every line it completed. An unterminated tail waits for the next call.
  FeedResult Feed(std::string_view data);

 private:
  std::string lineBuf_;
};

}  // namespace tavix::rtsp
