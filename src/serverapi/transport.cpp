#include "serverapi/transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/redact.h"
#include "base/text.h"

namespace tavix::serverapi {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared with the libcurl callbacks of one exchange.
struct Exchange {
  CURL* handle = nullptr;
  const base::Context* ctx = nullptr;
  size_t max_body = 0;
  size_t max_error_body = 0;
  std::string body;
  bool truncated = false;
};

long currentStatus(CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  long status = currentStatus(ex->handle);
  size_t limit = (status >= 200 && status <= 299) ? ex->max_body : ex->max_error_body;
  size_t room = limit > ex->body.size() ? limit - ex->body.size() : 0;
  if (len > room) {
    // Keep what fits and stop reading: the rest of an oversized body is never buffered.
    ex->body.append(data, room);
    ex->truncated = true;
    return 0;
  }
  ex->body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->ctx->Done() ? 1 : 0;
}

// Proxies from the environment are honoured, but loopback addresses never go through one (a
// local control server, and the sign-in listener, are on this machine).
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? env : "";
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

}  // namespace

base::Result<HTTPResponse> Transport::Do(const base::Context& ctx, const HTTPRequest& req) const {
  globalInit();
  // A configured server URL may carry "user:pass@"; error texts reach logs and the screen.
  std::string what =
      fmt::format("{} {}", req.method, base::Quote(base::MaskURLPasswords(req.url)));
  auto fail = [&](std::string_view reason) {
    return base::Fail(base::Errorf("{}: {}", what, base::MaskURLPasswords(reason)));
  };
  if (auto err = ctx.Err()) return base::FailWrap(what, *err);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail("cannot create HTTP handle");
  CURL* h = easy.get();

  Exchange ex;
  ex.handle = h;
  ex.ctx = &ctx;
  ex.max_body = options_.max_body;
  ex.max_error_body = options_.max_error_body;

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    raw_headers = curl_slist_append(raw_headers, fmt::format("{}: {}", name, value).c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  if (!req.body) {
    // A POST without a body carries no Content-Type (curl would add a form type otherwise).
    raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  std::string no_proxy = noProxyList();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Credentials set as headers stay with the first host; curl drops them on a redirect elsewhere.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return fail("cannot start request");
  bool gave_up = false;
  {
    CURLM* m = multi.get();
    // Wakes the poll below the moment the caller's context ends.
    std::stop_callback wake(ctx.StopToken(), [m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, h);
        return fail(curl_multi_strerror(mc));
      }
      if (running == 0) break;
      if (ctx.Done()) {
        gave_up = true;
        break;
      }
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
  }

  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), h);

  if (gave_up || result == CURLE_ABORTED_BY_CALLBACK) {
    if (auto err = ctx.Err()) return base::FailWrap(what, *err);
  }
  HTTPResponse resp;
  resp.status = static_cast<int>(currentStatus(h));
  if (result == CURLE_WRITE_ERROR && ex.truncated) {
    result = CURLE_OK;  // we stopped reading on purpose
  }
  if (result != CURLE_OK) {
    return fail(errbuf[0] != '\0' ? std::string_view(errbuf) : curl_easy_strerror(result));
  }
  resp.body = std::move(ex.body);
  resp.truncated = ex.truncated;
  return resp;
}

}  // namespace tavix::serverapi
