// The HTTP transport of the REST client: one exchange through httpclient (libcurl).
//
// Each exchange is bounded by the overall time-out (30 s unless set otherwise) and ends early
// when the caller's context ends: a 100 ms poll loop re-checks the context and a stop callback
// wakes it at once. TLS peers are verified against the system trust store (or `ca_file`).
// Redirects are followed for http and https only, at most 10 times; on a redirect to another
// host (or port or scheme) the Authorization header is not sent again. A user name or password
// in the URL is never sent, and error texts name the server without them. Proxies named in the
// environment are used, except for loopback addresses.
//
// A Transport holds only settings, so one instance may be used by any number of threads at once.
// Do() fails with a plain error (the transport's text) when no answer came; the REST client turns
// that into a NetworkError.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/http_client.h"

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
  // Time-out (30 s), trust store and body limits (4 MiB for 2xx, 4 KiB otherwise). Redirects
  // are always followed.
  using Options = httpclient::Options;

  Transport() : Transport(Options{}) {}
  explicit Transport(Options options) : options_(std::move(options)) {
    options_.follow_redirects = true;
  }

  const Options& options() const { return options_; }

  base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req) const;

 private:
  Options options_;
};

}  // namespace tavix::serverapi
