// For the simulator's tests only: a bare RTSP client over one loopback connection that sends
// requests byte for byte and reads responses and interleaved frames, so that tests see exactly
// what the server wrote. Header-only; one test thread uses it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/net.h"
#include "rtsp/conn_reader.h"
#include "rtsp/response.h"

namespace tavix::simulator::testing {

inline base::Clock::time_point soon() { return base::Clock::now() + std::chrono::seconds(10); }

class RTSPTestClient {
 public:
  explicit RTSPTestClient(const std::string& addr) {
    auto c = base::net::TCPConn::Dial(base::Context::Background(), addr, std::chrono::seconds(10));
    EXPECT_TRUE(c) << c.error().Message();
    if (c) conn_ = std::move(*c);
    reader_ = std::make_unique<rtsp::ConnReader>(*conn_);
  }

  base::net::TCPConn& conn() { return *conn_; }
  rtsp::ConnReader& reader() { return *reader_; }

  void Send(const std::string& raw) {
    auto st = conn_->Write(raw, std::chrono::seconds(10));
    EXPECT_TRUE(st) << st.error().Message();
  }

  // Sends "<method> <url> RTSP/1.0" with a CSeq and `extra` header lines (each ending in CRLF).
  base::Result<rtsp::Response> Request(const std::string& method, const std::string& extra = "",
                                       const std::string& url = "rtsp://127.0.0.1/stream") {
    Send(method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + extra +
         "\r\n");
    return rtsp::ReadResponse(*reader_, soon());
  }

  // The next interleaved frame: its 4-byte header and the packet.
  struct Frame {
    uint8_t header[4];
    std::vector<uint8_t> packet;
  };
  base::Result<Frame> ReadFrame() {
    Frame f;
    if (auto st = reader_->ReadFull(f.header, soon()); !st) return base::Fail(st.error());
    f.packet.resize(static_cast<size_t>(f.header[2] << 8 | f.header[3]));
    if (auto st = reader_->ReadFull(f.packet, soon()); !st) return base::Fail(st.error());
    return f;
  }

 private:
  std::unique_ptr<base::net::TCPConn> conn_;
  std::unique_ptr<rtsp::ConnReader> reader_;
  int cseq_ = 0;
};

// A connected loopback pair: {client end, server end}.
inline std::pair<std::unique_ptr<base::net::TCPConn>, std::unique_ptr<base::net::TCPConn>>
TCPPair() {
  auto l = base::net::TCPListener::Listen("127.0.0.1:0");
  EXPECT_TRUE(l);
  auto c = base::net::TCPConn::Dial(base::Context::Background(), (*l)->LocalAddr(),
                                    std::chrono::seconds(10));
  EXPECT_TRUE(c);
  auto s = (*l)->Accept(std::chrono::seconds(10));
  EXPECT_TRUE(s);
  return {std::move(*c), std::move(*s)};
}

}  // namespace tavix::simulator::testing
