// rtspClient: the request function of one auto-pull RTSP session: numbered requests on one TCP
// connection, each answer read with a bound, and the drone's authentication challenge answered
// once per request.
//
// Owned and used by the session's task only (the interleaved keep-alive writes to the same
// connection from its own task, without this object). Failures are returned as errors with the
// method named; the password never appears in them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "proxyrun/rtsp_auth.h"
#include "proxyrun/video_timings.h"
#include "rtsp/conn_reader.h"
#include "rtsp/response.h"

namespace tavix::proxyrun {

class rtspClient {
 public:
  rtspClient(base::net::TcpConn& conn, std::string user, std::string pass,
             const VideoTimings& timings)
      : conn_(conn),
        br_(conn, 4096),
        user_(std::move(user)),
        pass_(std::move(pass)),
        timings_(timings) {}

  // Sends one request (extra headers as "Name: value") and returns the 200 answer. A first 401
  // with a challenge is answered with credentials and the request tried once more.
  base::Result<rtsp::Response> sendRequest(std::string_view method, std::string_view url,
                                           const std::vector<std::string>& extra);

  rtsp::ConnReader& reader() { return br_; }
  int cseq() const { return cseq_; }

 private:
  base::net::TcpConn& conn_;
  rtsp::ConnReader br_;
  const std::string user_, pass_;
  const VideoTimings timings_;
  int cseq_ = 0;
  std::optional<rtspAuthState> authState_;
};

}  // namespace tavix::proxyrun
