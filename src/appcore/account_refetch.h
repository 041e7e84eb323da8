// AccountRefetch: the account fetches (profile, deployments, organisations) that failed only
// because the server could not take them at that moment, and when to make them again.
//
// Such a failure is a rejected token (HTTP 401: the access token expired; the probe refreshes it)
// or no answer at all (network error, time-out). Without this the window would go on showing the
// e-mail for the name, no deployments and no organisation switcher while the server bar says
// "Connected", until a restart. The rule:
//   - When the probe finds the server answering, every fetch that failed so is made again, once.
//   - A fetch that fails so after the server was found answering while it was in flight (it still
//     carried the token the probe then replaced) is made again at once, unless a fetch of its
//     kind has started since.
//   - A fetch that fails so while no probe runs asks for one (once per kind until that kind
//     succeeds), so a token that expires while the window is open is refreshed as well.
//   - Whatever is made again, the account is read whole with it: every kind not read since the
//     server last answered. The token the probe got may name another organisation (the server
//     may have moved the session, as after an organisation switch whose token re-issue failed);
//     the name, the organisations and the deployments then all come from that one token.
// Other failures (a missing membership, HTTP 403 or 500) are not retried.
//
// GUI thread only; the fetches' tasks report back through the window's posts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/error.h"

namespace tavix::appcore {

enum class AccountFetch { kProfile = 0, kDeployments = 1, kOrgs = 2 };

// No answer from the server: a network error or a time-out. A cancelled call is none (the window
// is closing).
bool isNetworkFailure(const base::Error& err);

// Why an account fetch failed, as far as making it again goes.
enum class FetchFailure {
  kNone = 0,      // it worked, or it failed in a way another try would not mend
  kRejected = 1,  // HTTP 401: the access token is no longer taken
  kNoAnswer = 2,  // no answer from the server (isNetworkFailure)
};
FetchFailure classifyFetchFailure(const base::Error& err);

class AccountRefetch {
 public:
  struct Ticket {
    uint64_t epoch = 0;
    uint64_t answers = 0;
  };
  enum class Next { kNothing, kFetchAgain, kProbe };

  // A fetch of `kind` starts.
  Ticket Started(AccountFetch kind);
  // The fetch of `kind` that started with `ticket` ended; `stale`: it failed as described above.
  // kFetchAgain: make the fetches of FetchesWith(kind).
  Next Finished(AccountFetch kind, Ticket ticket, bool stale);
  // The fetches that go with making `kind` again: it and every kind not started since the server
  // last answered, in the order profile, deployments, organisations.
  std::vector<AccountFetch> FetchesWith(AccountFetch kind) const;
  // The probe found the server answering: the fetches to make again now (none when nothing is
  // owed, else all three).
  std::vector<AccountFetch> Answered();
  // A sign-in, sign-out or server switch: nothing is owed any more, and the results of fetches
  // still in flight no longer count.
  void Clear();

 private:
  uint64_t epoch_ = 0;
  uint64_t answers_ = 0;
  std::array<bool, 3> failed_{};
  std::array<bool, 3> probed_{};
  std::array<uint64_t, 3> startedAt_{};  // answers_ when each kind last started
};

}  // namespace tavix::appcore
