#include "proxyrun/ingest_poster.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

namespace tavix::proxyrun {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t discardBody(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(user)->Done() ? 1 : 0;
}

}  // namespace

IngestPoster::IngestPoster(std::chrono::nanoseconds timeout) : timeout_(timeout) {
  globalInit();
  easy_ = curl_easy_init();
}

IngestPoster::~IngestPoster() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

base::Status IngestPoster::Post(const base::Context& ctx, const std::string& url,
                                std::span<const uint8_t> body, const Headers& headers) {
  std::lock_guard lock(mu_);
  CURL* h = static_cast<CURL*>(easy_);
  if (!h) return base::Fail("ingest post: cannot make an HTTP client");
  curl_easy_reset(h);  // keeps the connection cache

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : headers) {
    raw = curl_slist_append(raw, fmt::format("{}: {}", name, value).c_str());
  }
  raw = curl_slist_append(raw, "Expect:");  // send the body at once, no 100-continue round
  std::unique_ptr<curl_slist, SlistDeleter> list(raw);

  char errbuf[CURL_ERROR_SIZE] = {};
  const long timeoutMs = static_cast<long>(std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                   body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) return base::Fail("ingest post: context canceled");
    return base::Fail(fmt::format("ingest post: {}", errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) return base::Fail(fmt::format("ingest status {}", code));
  return {};
}

}  // namespace tavix::proxyrun
