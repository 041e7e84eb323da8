/*
 * Runs the listener that turns a browser redirect into a queued result for the sign-in flow.
 * StartLoopbackListener builds the LoopbackServer, gives HTTPServer a handler that sends callback
 * requests through checkCallback, and returns the object once its port is known. checkCallback
 * picks the page and the result in the same branch, so what the browser shows and what the program
 * reads agree. Callback results and accept failures share the one-slot queue, so whichever comes
 * first is what the reader gets.
 */
#include "cliauth/loopback.h"

#include <fmt/format.h>

#include <utility>

#include "cliauth/http_server.h"
#include "cliauth/pages.h"
#include "httpsec/middleware.h"

namespace tavix::cliauth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHTMLType = "text/html; charset=utf-8";
// Browsers send small requests here; anything bigger is not a sign-in redirect.
constexpr size_t kMaxRequestBody = 64 * 1024;

void errorPage(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(ErrorPage(message), kHTMLType);
}

// Checks one callback request in the documented order and answers it; returns the result.
LoopbackResult checkCallback(const httplib::Request& req, httplib::Response& res,
                             const std::string& expected_state) {
  LoopbackResult r;
  std::string code = req.get_param_value("code");
  std::string state = req.get_param_value("state");
  // The first failed check wins: "code=&state=wrong" gives 400 for the missing code, not 403 for
  // the mismatch. A failed check sets Err alone, so a rejected code never reaches the reader.
  if (code.empty()) {
    errorPage(res, 400, kMissingCodeMessage);
    r.Err = base::Error("cliauth: missing code in callback");
  } else if (state.empty()) {
    errorPage(res, 400, kMissingStateMessage);
    r.Err = base::Error("cliauth: missing state in callback");
  } else if (state != expected_state) {
    errorPage(res, 403, kStateMismatchMessage);
    r.Err = base::Error("cliauth: state mismatch");
  } else {
    res.status = 200;
    res.set_content(SuccessPage(), kHTMLType);
    r.Handle = std::move(code);
    r.State = std::move(state);
    r.Pickup = req.get_param_value("pickup");
  }
  return r;
}

}  // namespace

LoopbackServer::LoopbackServer() = default;

// Stopping must come before the members are destroyed: results_ is declared after server_ and
// would go first, while a connection task could still push into it.
LoopbackServer::~LoopbackServer() { Stop(); }

std::string LoopbackServer::RedirectURI() const {
  return fmt::format("http://127.0.0.1:{}/callback", port_);
}

void LoopbackServer::Stop() {
  if (stopped_.exchange(true)) return;
  // server_ is still null when binding failed and the half-built object is being destroyed.
  if (server_) server_->Stop();
}

base::Result<std::unique_ptr<LoopbackServer>> StartLoopbackListener(std::string expected_state) {
  return StartLoopbackListener(std::move(expected_state), Timings{});
}

base::Result<std::unique_ptr<LoopbackServer>> StartLoopbackListener(std::string expected_state,
                                                                    Timings timings) {
  // With an empty expected state no callback could succeed, since checkCallback rejects an empty
  // state before comparing.
  if (expected_state.empty()) return base::Fail("cliauth: expected state must be non-empty");
  std::unique_ptr<LoopbackServer> ls(new LoopbackServer());
  // The handlers keep this raw pointer; it stays valid because moving the unique_ptr out to the
  // caller leaves the object at the same address.
  LoopbackServer* self = ls.get();

  auto route = [self, expected = std::move(expected_state)](const httplib::Request& req,
                                                            httplib::Response& res) {
    if (req.path != "/callback") {
      errorPage(res, 404, kNotFoundMessage);
      return;
    }
    // Only the first result is read; a later one finds the queue full and is dropped.
    self->results_.TryPush(checkCallback(req, res, expected));
  };
  HTTPLimits limits;
  limits.idle_limit = timings.idle_connection_limit;
  limits.head_limit = timings.header_read_limit;
  limits.connection_limit = timings.connection_limit;
  limits.stop_grace = timings.stop_grace;
  limits.max_body = kMaxRequestBody;
  auto server = HTTPServer::Listen("127.0.0.1:0", limits, httpsec::ResponseHeaderMiddleware(route),
                                   [self](const base::Error& err) {
                                     self->results_.TryPush(LoopbackResult{
                                         {}, {}, {}, base::Wrap("cliauth: loopback serve", err)});
                                   });
  if (!server) return base::Fail(base::Wrap("cliauth: loopback bind", server.error()));
  ls->server_ = std::move(*server);
  ls->port_ = ls->server_->Port();
  return ls;
}

}  // namespace tavix::cliauth
