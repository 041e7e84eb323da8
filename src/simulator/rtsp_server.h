// RTSPServer: a minimal RTSP 1.0 server for one H.264 stream, standing where a drone's camera
// server would be, so that the proxy's RTSP tunnel and a ground-station player can be tried on one
// machine.
//
// One client at a time: a new connection closes the previous one. The client may OPTIONS,
// DESCRIBE (a fixed SDP without parameter sets: they travel in the stream), SETUP over UDP
// (client_port) or interleaved on the RTSP connection, PLAY and TEARDOWN; anything else gets 501.
// A feeder hands over NAL units with SendNAL; the playing client receives them as RTP.
//
// Threads: Start runs the accept loop on the caller's task; each connection's request loop runs
// on a task the server owns and joins; SendNAL is called from one feeder task. The server's own
// tasks have ended when Start returns. Errors are logged with the "simulator/rtsp:" prefix.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net.h"
#include "simulator/rtsp_request.h"

namespace tavix::simulator {

// The SDP answered to DESCRIBE (174 bytes).
extern const std::string_view sdp;

struct RTSPServerTimings {
  // A client that takes no bytes for this long is dropped, so that a stalled player never holds
  // up the feeder.
  std::chrono::milliseconds writeTimeout{5000};
};

class RTSPServer {
 public:
  using Timings = RTSPServerTimings;

  // Listens on listenAddr ("127.0.0.1:6554"). Fails with "rtsp listen <addr>: <cause>".
  static base::Result<std::unique_ptr<RTSPServer>> NewRTSPServer(std::string_view listenAddr,
                                                                 Timings timings = {},
                                                                 RequestLimits limits = {});
  ~RTSPServer();
  RTSPServer(const RTSPServer&) = delete;
  RTSPServer& operator=(const RTSPServer&) = delete;

  // The listener's actual address, "127.0.0.1:6554".
  std::string Addr() const { return addr_; }

  // Accepts connections until ctx ends (which closes the listener); then drops the client and
  // joins its task. Call once.
  void Start(const base::Context& ctx);

  // Sends one NAL unit (without start code) to the client if it is playing; otherwise drops it.
  // A client's stream begins at the first SPS or IDR unit after its PLAY.
  // Never waits for a client; waits at most the write time-out for a slow interleaved one.
  void SendNAL(std::span<const uint8_t> nal, uint64_t ptsMicros);

 private:
  struct clientSession;

  RTSPServer(std::unique_ptr<base::net::TCPListener> listener, Timings timings,
             RequestLimits limits);
  // Closes the current client's connection and joins its request loop.
  void dropClient();
  void serve(const base::Context& ctx, std::shared_ptr<clientSession> s);
  base::Status handle(clientSession& s, const rtspRequest& req);
  base::Status setupUDP(clientSession& s, uint16_t clientPort, uint16_t& serverPort);
  base::Status writeResponse(clientSession& s, std::string_view cseq, std::string_view extra);
  base::Status writeStatus(clientSession& s, std::string_view cseq, std::string_view status);
  base::Status writeResponseWithBody(clientSession& s, std::string_view cseq,
                                     std::string_view contentType, std::string_view body);
  base::Status flush(clientSession& s);

  const std::unique_ptr<base::net::TCPListener> listener_;
  const std::string addr_;
  const Timings timings_;
  const RequestLimits limits_;

  base::Mutex mu_;
  std::shared_ptr<clientSession> client_ TAVIX_GUARDED_BY(mu_);  // guarded by mu_
  std::jthread serveTask_;  // the current request loop; only Start touches it
};

}  // namespace tavix::simulator
