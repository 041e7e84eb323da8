// The control-server probe: the shell's one long-lived network task. It asks the active server
// for the profile with the stored token until it answers (connected, with the round trip), the
// token is rejected (after at most one refresh), no token is stored, or a newer probe replaces
// it. Unreachable servers are retried after 1 s, doubling to at most 30 s. A probe started after
// another call found the server silent begins in that retry loop: disconnected, first try
// after 1 s.
//
// A ServerProbe owns its tasks: Start cancels the running probe and begins a new generation;
// the destructor cancels and joins. Results go to the hooks on the probe's task, each tagged
// with its generation; the window applies a result only while IsCurrent(gen) holds, so a
// replaced probe's late results are dropped. Start, IsCurrent and Stop may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "appcore/names.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "cliconfig/tokens.h"

namespace tavix::appcore {

struct ProbeTimings {
  std::chrono::milliseconds attempt = std::chrono::seconds(8);
  std::chrono::milliseconds refresh = std::chrono::seconds(8);
  std::chrono::milliseconds backoffStart = std::chrono::seconds(1);
  std::chrono::milliseconds backoffMax = std::chrono::seconds(30);
};

enum class ProbeOutcome { kOK = 0, kReauth = 1, kUnreachable = 2 };

// Where a probe begins: with an attempt at once, or as after an attempt that got no answer.
enum class ProbeStart { kNow = 0, kAfterNoAnswer = 1 };

// No error: OK; an APIError with status 401 anywhere in the chain: re-authenticate; else
// unreachable (network failure, time-out, any other status).
ProbeOutcome classifyProbe(const base::Status& result);

// Refreshes the access token once with the stored refresh token; true when new tokens were
// stored. New tokens are not stored once the account changed after `epoch` (tokenEpoch). Nothing is
// tried without a refresh token or with an expired one. Logs
// "[auth] refreshed expired access token for <host>", "[auth] token refresh failed for <host>:
// <err>" or "[auth] persisting refreshed tokens failed: <err>".
bool tryRefresh(const base::Context& ctx, const std::string& server,
                const cliconfig::Tokens& tokens, std::chrono::milliseconds timeout, uint64_t epoch);

class ServerProbe {
 public:
  struct Hooks {
    // A connection state for the server bar, about the attempt sent at `sent`: its start
    // (connecting) or its outcome. The disconnected state a probe started after no answer begins
    // with comes before any attempt, with the zero time.
    std::function<void(uint64_t gen, ConnStatus state, std::chrono::nanoseconds rtt,
                       base::Clock::time_point sent)>
        onState;
    // The server keeps rejecting the token: the user has to sign in again.
    std::function<void(uint64_t gen)> onReauth;
    // Waits `d` or until `ctx` ends (then false). Replaced by tests to see the back-off series.
    std::function<bool(const base::Context& ctx, base::Duration d)> sleep;
  };

  explicit ServerProbe(Hooks hooks, ProbeTimings timings = {});
  ~ServerProbe();
  ServerProbe(const ServerProbe&) = delete;
  ServerProbe& operator=(const ServerProbe&) = delete;

  // Cancels the running probe and starts one against `server`; returns its generation.
  uint64_t Start(std::string server, ProbeStart from = ProbeStart::kNow);
  // Cancels the running probe; its later results are no longer current.
  void Stop();
  bool IsCurrent(uint64_t gen) const;
  // A probe is still at work (not yet answered, rejected, out of tokens, replaced or stopped).
  bool Running() const;

 private:
  void run(const base::Context& ctx, uint64_t gen, const std::string& server, ProbeStart from);

  Hooks hooks_;
  ProbeTimings timings_;
  mutable base::Mutex mu_;
  base::CancelFunc cancel_ TAVIX_GUARDED_BY(mu_);  // guarded by mu_
  uint64_t gen_ TAVIX_GUARDED_BY(mu_) = 0;         // guarded by mu_
  bool running_ TAVIX_GUARDED_BY(mu_) = false;     // the current generation's run goes on
  // Declared last: destroyed (cancelled and joined) first, while the hooks still live.
  base::TaskGroup tasks_;
};

// Holds back a sign-out found by the probe while a relay run is live, so that the running relay
// stays on screen: the sign-in screen follows when the run ends. UI thread only.
class ReauthGate {
 public:
  // True when the sign-in screen may be shown now; otherwise logs once and remembers it.
  bool Request(bool relayLive);
  // The run ended: true when a held-back re-authentication is due now.
  bool RunEnded();
  // A sign-in, sign-out or server switch settles the account; nothing stays due.
  void Clear() { pending_ = false; }
  bool Pending() const { return pending_; }

 private:
  bool pending_ = false;
};

}  // namespace tavix::appcore
