// IngestPoster: the HTTP client that POSTs detection frames to the detection ingest service.
//
// One libcurl handle, reused so that connections are kept alive between frames; Post calls are
// serialised by an internal lock (one sender task uses it at a time). Every request has a total
// time-out and ends early when the caller's context ends. Redirects are not followed.
// Post returns an error for a bad URL or a transport failure, and "ingest status N" for an answer
// outside 200..299; the response body is read and discarded.
#pragma once

#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tavix::proxyrun {

class IngestPoster {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit IngestPoster(std::chrono::nanoseconds timeout);
  ~IngestPoster();
  IngestPoster(const IngestPoster&) = delete;
  IngestPoster& operator=(const IngestPoster&) = delete;

  base::Status Post(const base::Context& ctx, const std::string& url, std::span<const uint8_t> body,
                    const Headers& headers);

 private:
  std::chrono::nanoseconds timeout_;
  std::mutex mu_;
  void* easy_ = nullptr;  // CURL*, guarded by mu_
};

}  // namespace tavix::proxyrun
