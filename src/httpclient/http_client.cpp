#include "httpclient/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/redact.h"

namespace tavix::httpclient {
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
struct Transfer {
  CURL* handle = nullptr;
  const base::Context* ctx = nullptr;
  const Options* options = nullptr;
  std::string body;
  bool truncated = false;
};

long currentStatus(CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->options->discard_body) return len;
  const long status = currentStatus(t->handle);
  const size_t limit =
      (status >= 200 && status <= 299) ? t->options->max_body : t->options->max_error_body;
  const size_t room = limit > t->body.size() ? limit - t->body.size() : 0;
  if (len > room) {
    // Keep what fits and stop reading: the rest of an oversized body is never buffered.
    t->body.append(data, room);
    t->truncated = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// Proxies from the environment are honoured, but loopback addresses never go through one (a
// local control server, the sign-in listener and a local ingest service are on this machine).
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? env : "";
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

base::Error failure(std::string_view reason) {
  // A URL in libcurl's text may carry "user:pass@"; error texts reach logs and the screen.
  return base::Error(base::StripURLUserinfo(reason));
}

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool hasPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  const bool has = curl_url_get(u, part, &text, 0) == CURLUE_OK;
  curl_free(text);
  return has;
}

// `url` without the user name, password and login options written into it. libcurl would send
// them as Basic credentials; the only credentials that go out are headers the caller sets. The
// URL is read with the flags libcurl reads CURLOPT_URL with, and one without user information
// (or one it cannot read, which it refuses itself) is used unchanged.
std::string withoutUserinfo(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                         CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return url;
  }
  constexpr CURLUPart kParts[] = {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS};
  bool any = false;
  for (CURLUPart part : kParts) {
    if (!hasPart(u.get(), part)) continue;
    any = true;
    if (curl_url_set(u.get(), part, nullptr, 0) != CURLUE_OK) return {};  // fails the exchange
  }
  if (!any) return url;
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Runs `req` on `h` through `m`; `h` has been reset (or is new).
base::Result<Response> run(const base::Context& ctx, const Options& options, const Request& req,
                           CURL* h, CURLM* m) {
  if (auto err = ctx.Err()) return base::Fail(*err);

  Transfer t;
  t.handle = h;
  t.ctx = &ctx;
  t.options = &options;

  curl_slist* rawHeaders = nullptr;
  if (req.headers != nullptr) {
    for (const auto& [name, value] : *req.headers) {
      rawHeaders = curl_slist_append(rawHeaders, fmt::format("{}: {}", name, value).c_str());
    }
  }
  // No "Expect: 100-continue" round trip before large bodies.
  rawHeaders = curl_slist_append(rawHeaders, "Expect:");
  if (!req.body) {
    // A POST without a body carries no Content-Type (curl would add a form type otherwise).
    rawHeaders = curl_slist_append(rawHeaders, "Content-Type:");
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(rawHeaders);

  const std::string url = withoutUserinfo(std::string(req.url));
  const std::string method(req.method);
  const std::string noProxy = noProxyList();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (options.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Credentials set as headers stay with the first host; curl drops them on a redirect
    // elsewhere.
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->empty() ? "" : req.body->data());
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  if (curl_multi_add_handle(m, h) != CURLM_OK) return base::Fail(failure("cannot start request"));
  bool gaveUp = false;
  {
    // Wakes the poll below the moment the caller's context ends.
    std::stop_callback wake(ctx.StopToken(), [m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(m, h);
        return base::Fail(failure(curl_multi_strerror(mc)));
      }
      if (running == 0) break;
      if (ctx.Done()) {
        gaveUp = true;
        break;
      }
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
  }

  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  }
  curl_multi_remove_handle(m, h);

  if (gaveUp || result == CURLE_ABORTED_BY_CALLBACK) {
    if (auto err = ctx.Err()) return base::Fail(*err);
  }
  if (result == CURLE_WRITE_ERROR && t.truncated) result = CURLE_OK;  // stopped on purpose
  if (result != CURLE_OK) {
    return base::Fail(failure(errbuf[0] != '\0' ? std::string_view(errbuf)
                                                : std::string_view(curl_easy_strerror(result))));
  }
  Response resp;
  resp.status = static_cast<int>(currentStatus(h));
  resp.body = std::move(t.body);
  resp.truncated = t.truncated;
  return resp;
}

}  // namespace

const base::Error& ErrNoHandle() {
  static const base::Error err("cannot create HTTP handle");
  return err;
}

base::Result<Response> Exchange(const base::Context& ctx, const Options& options,
                                const Request& req) {
  globalInit();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return base::Fail(ErrNoHandle());
  return run(ctx, options, req, easy.get(), multi.get());
}

struct Client::Handles {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

Client::Client(Options options) : options_(std::move(options)) {
  globalInit();
  base::MutexLock lock(mu_);
  handles_ = std::make_unique<Handles>();
  handles_->easy.reset(curl_easy_init());
  handles_->multi.reset(curl_multi_init());
}

Client::~Client() = default;

base::Result<Response> Client::Do(const base::Context& ctx, const Request& req) {
  base::MutexLock lock(mu_);
  if (!handles_->easy || !handles_->multi) return base::Fail(ErrNoHandle());
  // Reset drops the last exchange's settings; the multi handle keeps its open connections.
  curl_easy_reset(handles_->easy.get());
  auto result = run(ctx, options_, req, handles_->easy.get(), handles_->multi.get());
  // The settings point at this call's header list and error buffer; none may outlive it.
  curl_easy_reset(handles_->easy.get());
  return result;
}

}  // namespace tavix::httpclient
