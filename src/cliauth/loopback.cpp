#include "cliauth/loopback.h"

#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <utility>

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

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::~LoopbackServer() { Stop(); }

std::string LoopbackServer::RedirectURI() const {
  return fmt::format("http://127.0.0.1:{}/callback", port_);
}

void LoopbackServer::Stop() {
  if (stopped_.exchange(true)) return;
  stopping_ = true;
  server_->stop();
  if (serve_.joinable()) serve_.join();
}

base::Result<std::unique_ptr<LoopbackServer>> StartLoopbackListener(std::string expected_state) {
  return StartLoopbackListener(std::move(expected_state), Timings{});
}

base::Result<std::unique_ptr<LoopbackServer>> StartLoopbackListener(std::string expected_state,
                                                                    Timings timings) {
  if (expected_state.empty()) return base::Fail("cliauth: expected state must be non-empty");
  std::unique_ptr<LoopbackServer> ls(new LoopbackServer());
  LoopbackServer* self = ls.get();
  httplib::Server& server = *ls->server_;

  auto route = [self, expected = std::move(expected_state)](const httplib::Request& req,
                                                            httplib::Response& res) {
    if (req.path != "/callback") {
      errorPage(res, 404, kNotFoundMessage);
      return;
    }
    // Only the first result is read; a later one finds the queue full and is dropped.
    self->results_.TryPush(checkCallback(req, res, expected));
  };
  httpsec::Handler handler = httpsec::ResponseHeaderMiddleware(route);
  server.Get(".*", handler)
      .Post(".*", handler)
      .Put(".*", handler)
      .Delete(".*", handler)
      .Patch(".*", handler)
      .Options(".*", handler);
  server.set_keep_alive_timeout(timings.idle_connection_limit.count());
  server.set_read_timeout(timings.header_read_limit);
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(kMaxRequestBody);

  ls->port_ = server.bind_to_any_port("127.0.0.1");
  if (ls->port_ <= 0) {
    return base::Fail(
        base::Wrap("cliauth: loopback bind", base::Error("cannot listen on 127.0.0.1")));
  }
  ls->serve_ = std::jthread([self] {
    bool ok = self->server_->listen_after_bind();
    if (!ok && !self->stopping_) {
      self->results_.TryPush(LoopbackResult{
          {}, {}, {}, base::Wrap("cliauth: loopback serve", base::Error("accept failed"))});
    }
  });
  // stop() only acts on a running accept loop, so Stop() must not come before it starts.
  for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(10ms);
  if (!server.is_running()) {
    return base::Fail(base::Wrap("cliauth: loopback serve", base::Error("server did not start")));
  }
  return ls;
}

}  // namespace tavix::cliauth
