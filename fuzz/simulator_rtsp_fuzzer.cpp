// The simulator RTSP server's request reader on arbitrary client bytes: every request it returns
// stays within the limits, a rejection names a status, and the transport parser never reads past
// its input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/net.h"
#include "rtsp/conn_reader.h"
#include "simulator/rtsp_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix;
  (void)simulator::parseClientRTPPort(std::string_view(reinterpret_cast<const char*>(data), size));

  // A socket pair carries the input to the reader as a client connection would; inputs stay
  // far below the pair's buffer, so the write completes before anything is read.
  if (size > 64 * 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  if (size > 0 && ::write(fds[0], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fds[0]);
  auto conn = base::net::TCPConn::Adopt(fds[1]);
  rtsp::ConnReader reader(*conn);
  const simulator::RequestLimits limits{.maxLine = 256, .maxHeaders = 8, .maxBody = 512};
  for (;;) {
    auto req =
        simulator::readRTSPRequest(reader, limits, base::Clock::now() + std::chrono::seconds(5));
    if (!req) {
      const auto* tooBig = req.error().As<simulator::RequestTooBig>();
      if (tooBig != nullptr && tooBig->status.empty()) std::abort();
      break;
    }
    if (req->headers.size() > limits.maxHeaders || req->method.size() > limits.maxLine)
      std::abort();
  }
  return 0;
}
