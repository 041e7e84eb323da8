#include "appcore/server_connection.h"

#include "appcore/account_refetch.h"
#include "serverapi/errors.h"

namespace tavix::appcore {

Reach reachOfFailure(const base::Error& err) {
  if (const auto* api = err.As<serverapi::APIError>()) {
    // A 5xx may come from a gateway standing in for a server that is down.
    return api->Code < 500 ? Reach::kAnswered : Reach::kUnknown;
  }
  return isNetworkFailure(err) ? Reach::kNoAnswer : Reach::kUnknown;
}

void ServerConnection::set(ConnStatus state, std::chrono::nanoseconds rtt) {
  state_ = state;
  rtt_ = rtt;
}

void ServerConnection::Show(ConnStatus state, std::chrono::nanoseconds rtt) { set(state, rtt); }

void ServerConnection::Begin(Time now) {
  set(ConnStatus::kConnecting, {});
  newest_ = now;
  newestAnswered_ = false;
}

ServerConnection::Then ServerConnection::Probed(ConnStatus state, std::chrono::nanoseconds rtt,
                                                Time sent) {
  if (state == ConnStatus::kDisconnected && sent < newest_ && newestAnswered_) {
    // A request sent after this attempt was answered: the server is there, so the probe tries
    // again now rather than after its back-off.
    set(ConnStatus::kConnecting, {});
    return Then::kProbeNow;
  }
  // The start of an attempt is no outcome: it leaves the newest call as it was.
  if (state != ConnStatus::kConnecting && sent >= newest_) {
    newest_ = sent;
    newestAnswered_ = state == ConnStatus::kConnected;
  }
  set(state, rtt);
  return Then::kShow;
}

ServerConnection::Then ServerConnection::Called(Reach reach, Time sent, bool probeRunning) {
  if (reach == Reach::kUnknown || sent < newest_) return Then::kNothing;
  if (reach == Reach::kAnswered) {
    newest_ = sent;
    newestAnswered_ = true;
    if (state_ != ConnStatus::kDisconnected) return Then::kNothing;
    set(ConnStatus::kConnecting, {});
    return Then::kProbeNow;
  }
  if (probeRunning) return Then::kNothing;
  newest_ = sent;
  newestAnswered_ = false;
  set(ConnStatus::kDisconnected, {});
  return Then::kProbeAfterNoAnswer;
}

}  // namespace tavix::appcore
