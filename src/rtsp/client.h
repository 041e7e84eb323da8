// Client: the request function of one RTSP client session towards a camera or drone: numbered
// requests on one TCP connection, each answer read with a bound, and the server's authentication
// challenge answered once per request.
//
// Owned and used by the session's task only (an interleaved keep-alive may write to the same
// connection from its own task, without this object). It does not own the connection: the owner
// closes it, from any thread, to wake a request that waits for an answer. Failures are returned
// as errors with the method named; the password never appears in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "rtsp/auth.h"
#include "rtsp/conn_reader.h"
#include "rtsp/response.h"

namespace tavix::rtsp {

class Client {
 public:
  struct Timeouts {
    base::Duration write;     // every request write
    base::Duration response;  // the longest wait for an answer (the server may never answer)
  };

  Client(base::net::TcpConn& conn, std::string user, std::string pass, const Timeouts& timeouts)
      : conn_(conn),
        br_(conn, 4096),
        user_(std::move(user)),
        pass_(std::move(pass)),
        timeouts_(timeouts) {}

  // Sends one request (extra headers as "Name: value") and returns the 200 answer. A first 401
  // with a challenge is answered with credentials and the request tried once more. Errors:
  // "<method> write: <cause>", those of ReadResponse, "<method>: non-200 RTSP response: <n>" and
  // the authentication failures, each naming the method.
  base::Result<Response> sendRequest(std::string_view method, std::string_view url,
                                     const std::vector<std::string>& extra);

  // The connection's reader: what arrived behind the last answer (interleaved frames) is in it.
  ConnReader& reader() { return br_; }
  int cseq() const { return cseq_; }

 private:
  base::net::TcpConn& conn_;
  ConnReader br_;
  const std::string user_, pass_;
  const Timeouts timeouts_;
  int cseq_ = 0;
  std::optional<AuthState> authState_;
};

}  // namespace tavix::rtsp
