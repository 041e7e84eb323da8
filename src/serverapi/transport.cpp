#include "serverapi/transport.h"

#include <fmt/format.h>

#include "base/redact.h"
#include "base/text.h"

namespace tavix::serverapi {

base::Result<HTTPResponse> Transport::Do(const base::Context& ctx, const HTTPRequest& req) const {
  httpclient::Request r;
  r.method = req.method;
  r.url = req.url;
  r.headers = &req.headers;
  if (req.body) r.body = *req.body;
  auto answer = httpclient::Exchange(ctx, options_, r);
  if (!answer) {
    // A configured server URL may carry "user:pass@"; error texts reach logs and the screen and
    // name the server by its host.
    return base::FailWrap(
        fmt::format("{} {}", req.method, base::Quote(base::StripURLUserinfo(req.url))),
        answer.error());
  }
  return HTTPResponse{answer->status, std::move(answer->body), answer->truncated};
}

}  // namespace tavix::serverapi
