// ServerConnection: what the server bar says of the active control server, decided in one place
// from every call the window makes to it: the probe's attempts and the other requests (account
// fetches, connection details, the organisation switch).
//
// The newest call decides. Every report carries the time its call was sent, and a report about
// a call sent before the one the bar follows is out of date: it changes nothing. So a request
// sent while the server was away that gives up after the server came back cannot turn the bar
// red again, and one slow answer cannot swing it back and forth.
//
// Who moves the bar:
//   - The probe's attempts: "Connecting…" as each begins, then "Connected" (with the round trip)
//     or "Disconnected". The probe ends at its first answer, so nothing is probed while nothing
//     else is asked of the server.
//   - A request that gets no answer while no probe is at work: "Disconnected", and the probe's
//     retry loop starts.
//   - A request that gets an answer while the bar says "Disconnected": the probe stops waiting
//     and tries again at once, as after a sign-in. So does a probe attempt that got no answer
//     when a request sent after it was answered meanwhile.
//
// GUI thread only. The caller starts the probe a decision asks for.
#pragma once

#include <chrono>
#include <string>

#include "appcore/names.h"
#include "base/context.h"
#include "base/error.h"

namespace tavix::appcore {

// What a finished call tells of the server.
enum class Reach {
  kUnknown = 0,   // nothing: no call was made, it was cancelled, or the server failed (5xx)
  kAnswered = 1,  // the server answered: a success, or an HTTP status below 500
  kNoAnswer = 2,  // no answer came (isNetworkFailure)
};

Reach reachOfFailure(const base::Error& err);
template <class T>
Reach reachOf(const base::Result<T>& result) {
  return result ? Reach::kAnswered : reachOfFailure(result.error());
}

// One finished call to a control server.
struct ServerCall {
  std::string server;              // the base URL it was sent to
  base::Clock::time_point sent{};  // when it was sent
  Reach reach = Reach::kUnknown;
};

class ServerConnection {
 public:
  using Time = base::Clock::time_point;

  // What the caller does after a report.
  enum class Then {
    kNothing,             // the bar stays as it was
    kShow,                // the bar changed: draw it again
    kProbeNow,            // "Connecting…": start the probe with an attempt at once
    kProbeAfterNoAnswer,  // "Disconnected": start the probe in its retry loop
  };

  ConnStatus state() const { return state_; }
  std::chrono::nanoseconds rtt() const { return rtt_; }  // zero when none

  // Shows `state` as it is (the start-up state, a preview); nothing is known of any call.
  void Show(ConnStatus state, std::chrono::nanoseconds rtt);
  // A sign-in or a server switch: "Connecting…" until the new probe reports, and calls sent
  // before `now` no longer count.
  void Begin(Time now);

  // The current probe reports `state` for its attempt sent at `sent`. The disconnected state a
  // probe started after no answer begins with, before an attempt of its own, comes with the zero
  // time.
  Then Probed(ConnStatus state, std::chrono::nanoseconds rtt, Time sent);
  // Another call to the active server, sent at `sent`, ended with `reach`; `probeRunning`: a
  // probe is at work and will report for itself.
  Then Called(Reach reach, Time sent, bool probeRunning);

 private:
  void set(ConnStatus state, std::chrono::nanoseconds rtt);

  ConnStatus state_ = ConnStatus::kConnecting;
  std::chrono::nanoseconds rtt_{0};
  // The newest call the bar has followed: when it was sent, and whether it was answered.
  Time newest_{};
  bool newestAnswered_ = false;
};

}  // namespace tavix::appcore
