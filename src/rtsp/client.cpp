/*
 * Sends a request and turns an answer other than 200 into an error, except that a first 401 may be
 * answered with credentials in a second attempt. The state built from the challenge stays in
 * authState_, so later requests carry an Authorization header from their first attempt.
 */
#include "rtsp/client.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tavix::rtsp {

base::Clock::time_point Client::responseDeadline() const {
  const auto now = base::Clock::now();
  // Compares by subtraction because now + Duration::max() would overflow; such a wait becomes "no
  // deadline".
  if (options_.response >= base::Clock::time_point::max() - now) {
    return base::Clock::time_point::max();
  }
  return now + options_.response;
}

base::Result<Response> Client::sendRequest(std::string_view method, std::string_view url,
                                           const std::vector<std::string>& extra) {
  for (int attempt = 1;; ++attempt) {
    // A fresh copy for each attempt, so a retry does not carry the previous Authorization header
    // as well.
    std::vector<std::string> headers = extra;
    if (authState_) {
      auto auth = authState_->authorizationHeader(method, url, user_, pass_);
      if (!auth) {
        return base::FailWrap(fmt::format("{}: build authorization header", method), auth.error());
      }
      headers.push_back("Authorization: " + *auth);
    }
    auto resp = conn_.Request(method, url, headers, options_.write, responseDeadline());
    if (!resp) return resp;
    if (resp->Status == 200) return resp;
    if (options_.nonOK == NonOKAnswer::kFailWithStatusLine) {
      return base::Fail(
          fmt::format("non-200 RTSP response: {}", base::Quote(base::TrimSpace(resp->StatusLine))));
    }
    // A second 401 ends here, which bounds the loop to two requests.
    if (resp->Status != 401 || attempt > 1) {
      return base::Fail(fmt::format("{}: non-200 RTSP response: {}", method, resp->Status));
    }
    const std::string challenge = resp->Get("www-authenticate");
    if (challenge.empty()) {
      return base::Fail(
          fmt::format("{}: 401 Unauthorized with no WWW-Authenticate challenge", method));
    }
    if (user_.empty() && pass_.empty()) {
      return base::Fail(fmt::format(
          "{}: drone requires authentication but no credentials configured (-drone-rtsp had no "
          "user:pass)",
          method));
    }
    auto st = NewAuthState(challenge);
    if (!st) {
      return base::FailWrap(fmt::format("{}: parse WWW-Authenticate challenge", method),
                            st.error());
    }
    // Also replaces a state whose nonce the server no longer accepts; the nonce count starts again
    // from 0.
    authState_ = std::move(*st);
  }
}

}  // namespace tavix::rtsp
