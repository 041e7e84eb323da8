// Reading one RTSP response (status line, headers, body) from a ConnReader, with bounds on the
// line length, the number of headers and the body size, and the server ports of a Transport
// header.
//
// Header keys are lower case and values trimmed; a header that occurs more than once has its
// values joined by LF. Pure functions over the reader; failures are returned as errors.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "rtsp/conn_reader.h"
#include "rtsp/header_block.h"

namespace tavix::rtsp {

struct ResponseLimits {
  size_t maxLine = 8 * 1024;
  size_t maxHeaders = 64;
  size_t maxBody = 64 * 1024;
};

struct Response {
  std::string StatusLine;  // as received, without its line end
  int Status = 0;
  std::map<std::string, std::string> Headers;
  std::string Body;
  // The first SDP "a=control:" value of the body that is not "*"; empty when there is none.
  std::string Control;

  // The header's value (several joined by LF); empty when absent.
  std::string Get(const std::string& key) const;
};

// Errors: "read status: %w", "malformed RTSP status line: %q", "malformed RTSP status code %q:
// %w", "read header: %w", "read body: %w", with the limits' own texts inside.
base::Result<Response> ReadResponse(ConnReader& r, base::Clock::time_point deadline,
                                    const ResponseLimits& limits = {});

// The numbers of the first "server_port=lo[-hi]" part of a Transport value; hi is 0 when
// absent.
struct ServerPorts {
  int lo = 0;
  int hi = 0;
};
std::optional<ServerPorts> ParseServerPorts(std::string_view transport);

// The encoding name of the first SDP rtpmap line ("a=rtpmap:96 H264/90000" gives "H264").
std::string SDPEncodingName(std::string_view sdp);

}  // namespace tavix::rtsp
