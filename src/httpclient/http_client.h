// httpclient: the program's one wrapper around libcurl, for the REST client's transport and the
// detection ingest poster.
//
// An exchange is bounded by a total time-out and ends early when the caller's context ends: a
// 100 ms poll loop re-checks the context and a stop callback wakes it at once. Only http and
// https are spoken; TLS peers are verified against the system trust store (or `ca_file`).
// Proxies named in the environment are used, except for loopback addresses. Redirects are
// followed only when asked (http and https, at most 10; credentials set as headers are not sent
// to another host). "Expect: 100-continue" is never sent. A user name or password written into
// the URL is never sent: the only credentials are headers the caller sets.
//
// Exchange() runs on fresh handles and may be called from any number of threads at once.
// A Client keeps one pair of handles, so connections stay open between its exchanges; its Do
// calls are serialised by its lock. Both run on the caller's thread.
//
// Failures: the context's own error (base::ErrCanceled / ErrDeadlineExceeded, tell apart with
// Is) when it ended; ErrNoHandle() when libcurl could not make a handle; otherwise the transport's
// text (libcurl's message) with the user information of any URL in it taken out. An answer of any
// status is a success.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace tavix::httpclient {

struct Options {
  std::chrono::milliseconds timeout{30000};
  std::string ca_file;  // replaces the system trust store when set (tests)
  bool follow_redirects = false;
  // Bodies kept of 2xx answers and of any other answer; a longer body is cut there and the rest
  // never read. With discard_body the body is read to its end and dropped.
  size_t max_body = 4u << 20;
  size_t max_error_body = 4096;
  bool discard_body = false;
};

struct Request {
  std::string_view method;  // "GET", "POST", ...
  std::string_view url;
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  // Sent as is when set. A POST without one goes with an empty body and no Content-Type.
  std::optional<std::string_view> body;
};

struct Response {
  int status = 0;
  std::string body;
  bool truncated = false;  // the body was longer than its limit and was cut there
};

// "cannot create HTTP handle": libcurl could not make a handle (out of memory).
const base::Error& ErrNoHandle();

// One exchange on handles of its own.
base::Result<Response> Exchange(const base::Context& ctx, const Options& options,
                                const Request& req);

// A reusable client: one set of handles whose connection cache outlives each exchange.
class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  base::Result<Response> Do(const base::Context& ctx, const Request& req);

 private:
  struct Handles;
  const Options options_;
  base::Mutex mu_;
  std::unique_ptr<Handles> handles_ TAVIX_PT_GUARDED_BY(mu_);
};

}  // namespace tavix::httpclient
