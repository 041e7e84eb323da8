// The HTTP transport of the REST client: one exchange over libcurl.
//
// Each exchange is bounded by the overall time-out (30 s unless set otherwise) and ends early
// when the caller's context ends: a 100 ms poll loop re-checks the context and a stop callback
// wakes it at once. TLS peers are verified against the system trust store (or `ca_file`).
// Redirects are followed for http and https only, at most 10 times; on a redirect to another
// host (or port or scheme) the Authorization header is not sent again. Proxies named in the
// environment are used, except for loopback addresses.
//
// A Transport holds only settings, so one instance may be used by any number of threads at once.
// Do() fails with a plain error (the transport's text) when no answer came; the REST client turns
// that into a NetworkError.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tavix::serverapi {

struct HTTPRequest {
  std::string method;  // "GET", "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is when set
};

struct HTTPResponse {
  int status = 0;
  std::string body;
  // The body was longer than the limit for its status and was cut there.
  bool truncated = false;
};

class Transport {
 public:
  struct Options {
    std::chrono::milliseconds timeout{30000};
    std::string ca_file;           // replaces the system trust store when set (tests)
    // Bodies of 2xx answers. The control server's answers are small records; a few MiB is
    // plenty, and a longer body is refused rather than buffered and parsed.
    size_t max_body = 4u << 20;
    size_t max_error_body = 4096;  // bodies of any other answer
  };

  Transport() : Transport(Options{}) {}
  explicit Transport(Options options) : options_(std::move(options)) {}

  const Options& options() const { return options_; }

  base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req) const;

 private:
  Options options_;
};

}  // namespace tavix::serverapi
