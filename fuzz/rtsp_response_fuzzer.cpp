// The auto-pull client's reading of the drone's answers: status line, headers and body through
// the connection reader, then the interleaved "$" frames behind them, the SDP and the Transport
// value. Arbitrary bytes from a socket never crash it, and the limits hold.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/net.h"
#include "rtsp/conn_reader.h"
#include "rtsp/response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix;
  if (size > 200000) return 0;  // one socket buffer, written before reading
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  int sndbuf = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fds[1], data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fds[1]);  // end of stream after the input
  auto conn = base::net::TCPConn::Adopt(fds[0]);
  rtsp::ConnReader reader(*conn);
  const auto deadline = base::Clock::now() + std::chrono::seconds(1);
  rtsp::ResponseLimits limits;
  for (int i = 0; i < 4; ++i) {
    auto resp = rtsp::ReadResponse(reader, deadline, limits);
    if (!resp) break;
    if (resp->Body.size() > limits.maxBody) std::abort();
    (void)rtsp::ParseServerPorts(resp->Get("Transport"));
    (void)rtsp::SDPEncodingName(resp->Body);
    // Interleaved frames may follow an answer.
    auto first = reader.Peek(deadline);
    if (!first || *first != '$') continue;
    uint8_t head[4];
    if (!reader.ReadFull(head, deadline)) break;
    std::vector<uint8_t> frame(static_cast<size_t>(head[2]) << 8 | head[3]);
    if (!reader.ReadFull(frame, deadline)) break;
  }
  return 0;
}
