/*
 * Builds the request text, writes it and then reads one response through the reader kept for the
 * whole connection. That reader must outlive the single request, since it may already hold bytes
 * that follow the answer.
 */
#include "rtsp/client_conn.h"

#include <fmt/format.h>

namespace tavix::rtsp {

std::string FormatRequest(std::string_view method, std::string_view url, int cseq,
                          const std::vector<std::string>& extraHeaders) {
  std::string req = fmt::format("{} {} RTSP/1.0\r\nCSeq: {}\r\n", method, url, cseq);
  for (const std::string& h : extraHeaders) {
    req += h;
    req += "\r\n";
  }
  req += "\r\n";
  return req;
}

ClientConn::ClientConn(base::net::TCPConn& conn, ResponseLimits limits)
    : conn_(conn), reader_(conn), limits_(limits) {}

base::Result<Response> ClientConn::Request(std::string_view method, std::string_view url,
                                           const std::vector<std::string>& extraHeaders,
                                           base::Duration writeTimeout,
                                           base::Clock::time_point readDeadline) {
  // The number is raised before the write, so a failed write uses it up too and LastCSeq names the
  // request last tried.
  const std::string req = FormatRequest(method, url, ++cseq_, extraHeaders);
  if (auto st = conn_.Write(req, writeTimeout); !st) {
    return base::FailWrap(fmt::format("{} write", method), st.error());
  }
  return ReadResponse(reader_, readDeadline, limits_);
}

}  // namespace tavix::rtsp
