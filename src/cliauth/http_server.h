// A small HTTP/1.1 server for the program's loopback pages, bounded against any client: one
// request per connection ("Connection: close"), answered by an httplib-style handler so that the
// shared response-header middleware applies.
//
// Each connection must send its first byte within `idle_limit`, its whole request head (request
// line and headers up to the blank line, at most `max_head_bytes` in at most `max_header_lines`
// lines) within `head_limit`, and a body of at most `max_body` bytes; a connection is cut once it
// has lasted `connection_limit`, and at most `stop_grace` after Stop() began. Beyond
// `max_connections` open at once, new connections are closed at once. A connection that breaks a
// limit is closed without an answer (except for a malformed request line: 400).
//
// Threads: an accept task and one task per connection, owned by the server; the handler runs on
// the connection's task. Stop() may be called from any thread, any number of times; it returns
// once every task has ended. Errors: Listen returns the bind error.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/net.h"
#include "base/task_group.h"

namespace tavix::cliauth {

struct HTTPLimits {
  std::chrono::milliseconds idle_limit{2000};
  std::chrono::milliseconds head_limit{5000};
  std::chrono::milliseconds connection_limit{10000};
  std::chrono::milliseconds stop_grace{2000};
  size_t max_head_bytes = 16 * 1024;
  size_t max_header_lines = 64;  // request line included
  size_t max_body = 64 * 1024;
  int max_connections = 16;
};

class HTTPServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // `onServeError` (may be empty) hears of an accept failure that ends serving before Stop.
  static base::Result<std::unique_ptr<HTTPServer>> Listen(
      std::string_view hostPort, HTTPLimits limits, Handler handler,
      std::function<void(const base::Error&)> onServeError = {});
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  int Port() const { return port_; }
  void Stop();

  // Parses "a=1&b=x%20y+z" into `params` ("+" is a space); malformed escapes are kept as they are.
  static void ParseQuery(std::string_view query, httplib::Params& params);

 private:
  HTTPServer(HTTPLimits limits, Handler handler);
  void acceptLoop(const base::Context& ctx);
  void serve(base::net::TCPConn& conn);
  bool pastStopGrace() const;

  const HTTPLimits limits_;
  const Handler handler_;
  std::function<void(const base::Error&)> onServeError_;
  std::unique_ptr<base::net::TCPListener> listener_;
  int port_ = 0;
  std::atomic<int> open_{0};
  std::atomic<int64_t> stopDeadline_{0};  // steady-clock ns; 0 while running
  std::atomic<bool> stopped_{false};
  base::TaskGroup tasks_;
};

}  // namespace tavix::cliauth
