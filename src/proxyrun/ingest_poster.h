// IngestPoster: the HTTP client that POSTs detection frames to the detection ingest service.
//
// One httpclient::Client, reused so that connections are kept alive between frames; Post calls
// are serialised by the client's lock (one sender task uses it at a time). Every request has a
// total time-out and ends early when the caller's context ends. Redirects are not followed.
// Post returns an error for a bad URL or a transport failure ("ingest post: <reason>", "ingest
// post: context canceled"), and "ingest status N" for an answer outside 200..299; the response
// body is read and discarded.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/http_client.h"

namespace tavix::proxyrun {

class IngestPoster {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit IngestPoster(std::chrono::nanoseconds timeout);

  base::Status Post(const base::Context& ctx, const std::string& url, std::span<const uint8_t> body,
                    const Headers& headers);

 private:
  httpclient::Client client_;
};

}  // namespace tavix::proxyrun
