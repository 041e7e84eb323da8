// Reading one RTSP request from a client of the simulator's RTSP server, with every part bounded,
// and the client's RTP port from its Transport header. Pure functions over the reader; the
// reader belongs to the connection's request loop.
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

namespace tavix::simulator {

struct rtspRequest {
  std::string method;
  std::string url;
  std::string cseq;       // as received; empty when absent
  rtsp::Headers headers;  // lower-case name -> trimmed value; last one wins
};

// What a client may send per request. A client over a limit gets the status of the RequestTooBig
// payload and is dropped: the server never holds more than these bounds for one request.
struct RequestLimits {
  size_t maxLine = 8 * 1024;
  size_t maxHeaders = 64;
  size_t maxBody = 64 * 1024;
};

// Payload of an error for a request over the limits: the status line text to answer with.
struct RequestTooBig {
  std::string status;  // "400 Bad Request", "413 Request Entity Too Large"
};

// Reads the request line, the headers up to the empty line, and skips a body announced by
// Content-Length (so that it is not taken for the next request). Errors: the reader's (ErrEOF
// when the client closed), "malformed request line: %q", and errors carrying RequestTooBig.
base::Result<rtspRequest> readRTSPRequest(rtsp::ConnReader& r, const RequestLimits& limits,
                                          base::Clock::time_point deadline);

// The client's RTP port from a Transport value: nothing for interleaved or TCP transports, when
// "client_port=" is missing or not followed by a number and "-" or ";", or outside 1..65535.
std::optional<uint16_t> parseClientRTPPort(std::string_view transport);

}  // namespace tavix::simulator
