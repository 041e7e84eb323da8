/*
 * Builds each RTSP request as text, writes it to the connection and reads the answer through br_,
 * in a loop that runs at most twice. Authentication state taken from a 401 stays in authState_, so
 * later calls send an Authorization header on their first attempt.
 */
#include "proxyrun/rtsp_client.h"

namespace tavix::proxyrun {

base::Result<rtsp::Response> rtspClient::sendRequest(std::string_view method, std::string_view url,
                                                     const std::vector<std::string>& extra) {
  for (int attempt = 1;; ++attempt) {
    // Every attempt takes a new number: a request refused with 401 as CSeq 3 is repeated as CSeq
    // 4.
    ++cseq_;
    std::string req = fmt::format("{} {} RTSP/1.0\r\nCSeq: {}\r\n", method, url, cseq_);
    for (const std::string& h : extra) req += h + "\r\n";
    if (authState_) {
      auto auth = authState_->authorizationHeader(method, url, user_, pass_);
      if (!auth) {
        return base::FailWrap(fmt::format("{}: build authorization header", method), auth.error());
      }
      req += "Authorization: " + *auth + "\r\n";
    }
    req += "\r\n";
    if (auto w = conn_.Write(req, timings_.rtspWriteTimeout); !w) {
      return base::FailWrap(fmt::format("{} write", method), w.error());
    }
    auto resp = rtsp::ReadResponse(br_, base::Clock::now() + timings_.rtspResponseTimeout);
    if (!resp) return base::Fail(resp.error());
    if (resp->Status == 200) return resp;
    // A 401 passes only on the first attempt; a second one ends the call, so refused credentials
    // cannot loop.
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
    auto st = newRTSPAuthState(challenge);
    if (!st) {
      return base::FailWrap(fmt::format("{}: parse WWW-Authenticate challenge", method),
                            st.error());
    }
    // Replaces state kept from an earlier call too, so a new challenge takes effect before the
    // loop sends the request again.
    authState_ = std::move(*st);
  }
}

}  // namespace tavix::proxyrun
