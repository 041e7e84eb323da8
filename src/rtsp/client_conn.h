// ClientConn: the client side of one RTSP connection: requests with a running CSeq, each followed
// by reading its response.
//
// Used by one task at a time (the session that owns the connection). It does not own the
// connection: the owner closes it, from any thread, to wake a request that waits for an answer.
// Responses are read with the bounds of ResponseLimits; the status is the caller's to judge.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "rtsp/conn_reader.h"
#include "rtsp/response.h"

namespace tavix::rtsp {

// "<method> <url> RTSP/1.0\r\nCSeq: <cseq>\r\n", each extra header line followed by CRLF, then an
// empty line.
std::string FormatRequest(std::string_view method, std::string_view url, int cseq,
                          const std::vector<std::string>& extraHeaders = {});

class ClientConn {
 public:
  explicit ClientConn(base::net::TCPConn& conn, ResponseLimits limits = {});

  // Sends the request with the next CSeq (the first is 1) and reads the answer, waiting at most
  // writeTimeout for the request to go out and until readDeadline for the answer. Errors:
  // "<method> write: <cause>" and those of ReadResponse.
  base::Result<Response> Request(
      std::string_view method, std::string_view url, const std::vector<std::string>& extraHeaders,
      base::Duration writeTimeout,
      base::Clock::time_point readDeadline = base::Clock::time_point::max());

  int LastCSeq() const { return cseq_; }
  // The connection's reader: what arrived behind the last answer (interleaved frames) is in it.
  ConnReader& reader() { return reader_; }

 private:
  base::net::TCPConn& conn_;
  ConnReader reader_;
  const ResponseLimits limits_;
  int cseq_ = 0;
};

}  // namespace tavix::rtsp
