/*
 * Sends each body as one HTTP POST through a client whose options are fixed at construction, and
 * reduces the outcome to an empty status or one error text. Failures of the transport are sorted
 * first, and only a completed answer has its status code examined.
 */
#include "proxyrun/ingest_poster.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/context.h"

namespace tavix::proxyrun {
namespace {

httpclient::Options posterOptions(std::chrono::nanoseconds timeout) {
  httpclient::Options o;
  // The cast truncates, so 300 microseconds would become 0 ms; the floor of 1 ms keeps the
  // time-out positive.
  o.timeout = std::max(std::chrono::milliseconds(1),
                       std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
  o.discard_body = true;
  return o;
}

}  // namespace

IngestPoster::IngestPoster(std::chrono::nanoseconds timeout) : client_(posterOptions(timeout)) {}

base::Status IngestPoster::Post(const base::Context& ctx, const std::string& url,
                                std::span<const uint8_t> body, const Headers& headers) {
  httpclient::Request req;
  req.method = "POST";
  req.url = url;
  // Headers and body are borrowed from the caller, not copied into the request.
  req.headers = &headers;
  req.body = std::string_view(reinterpret_cast<const char*>(body.data()), body.size());
  auto answer = client_.Do(ctx, req);
  if (!answer) {
    const base::Error& err = answer.error();
    // Cancellation and an expired context deadline share one text, so a caller cannot tell them
    // apart by the message.
    if (err.Is(base::ErrCanceled()) || err.Is(base::ErrDeadlineExceeded())) {
      return base::Fail("ingest post: context canceled");
    }
    if (err.Is(httpclient::ErrNoHandle()))
      return base::Fail("ingest post: cannot make an HTTP client");
    return base::Fail(fmt::format("ingest post: {}", err.Message()));
  }
  if (answer->status < 200 || answer->status > 299) {
    return base::Fail(fmt::format("ingest status {}", answer->status));
  }
  return {};
}

}  // namespace tavix::proxyrun
