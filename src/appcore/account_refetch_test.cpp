#include "appcore/account_refetch.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "serverapi/errors.h"

namespace tavix::appcore {
namespace {

using Next = AccountRefetch::Next;

const std::vector<AccountFetch> kAll{AccountFetch::kProfile, AccountFetch::kDeployments,
                                     AccountFetch::kOrgs};

base::Error apiError(int code) {
  serverapi::APIError e;
  e.Code = code;
  e.Endpoint = "/me";
  return serverapi::MakeAPIError(e);
}

TEST(AccountRefetch, StaleFailures) {
  struct Case {
    const char* name;
    base::Error err;
    FetchFailure want;
  };
  const Case cases[] = {
      {"401", apiError(401), FetchFailure::kRejected},
      {"wrapped 401", base::Wrap("resolve tenant", apiError(401)), FetchFailure::kRejected},
      {"refused", serverapi::MakeNetworkError(base::Error("connection refused")),
       FetchFailure::kNoAnswer},
      {"time-out", serverapi::MakeNetworkError(base::ErrDeadlineExceeded()),
       FetchFailure::kNoAnswer},
      {"wrapped time-out",
       base::Wrap("connection-info failed",
                  serverapi::MakeNetworkError(base::ErrDeadlineExceeded())),
       FetchFailure::kNoAnswer},
      // The window is closing, or the server answered and meant it.
      {"cancelled", serverapi::MakeNetworkError(base::ErrCanceled()), FetchFailure::kNone},
      {"403", apiError(403), FetchFailure::kNone},
      {"404", apiError(404), FetchFailure::kNone},
      {"500", apiError(500), FetchFailure::kNone},
      {"503", apiError(503), FetchFailure::kNone},
      {"no membership", base::Error("no tenant membership for a@b"), FetchFailure::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyFetchFailure(c.err), c.want) << c.name;
    EXPECT_EQ(isNetworkFailure(c.err), c.want == FetchFailure::kNoAnswer) << c.name;
  }
}

// Start-up with a token the server no longer takes: the fetches fail beside the probe, which
// refreshes the token and then finds the server answering.
// The one that succeeded is read again with them: the new token may name another organisation.
TEST(AccountRefetch, FailuresBeforeTheAnswerAreMadeAgainOnce) {
  AccountRefetch r;
  const auto profile = r.Started(AccountFetch::kProfile);
  const auto deployments = r.Started(AccountFetch::kDeployments);
  const auto orgs = r.Started(AccountFetch::kOrgs);
  EXPECT_EQ(r.Finished(AccountFetch::kProfile, profile, true), Next::kProbe);
  EXPECT_EQ(r.Finished(AccountFetch::kDeployments, deployments, true), Next::kProbe);
  EXPECT_EQ(r.Finished(AccountFetch::kOrgs, orgs, false), Next::kNothing);
  EXPECT_EQ(r.Answered(), kAll);
  EXPECT_TRUE(r.Answered().empty());  // owed once, not at every later answer
}

// A refresh of the list alone fails on a token the server dropped (after an organisation switch
// whose token re-issue failed, the server moved the session on); the probe gets a new token.
// The name and the organisations are read with the list, so all three name one organisation.
TEST(AccountRefetch, TheAccountIsReadWholeWithWhatIsOwed) {
  for (const AccountFetch owed : kAll) {
    AccountRefetch r;
    for (const AccountFetch k : kAll) EXPECT_EQ(r.Finished(k, r.Started(k), false), Next::kNothing);
    EXPECT_TRUE(r.Answered().empty());  // the start-up probe: nothing owed, nothing read again
    EXPECT_EQ(r.Finished(owed, r.Started(owed), true), Next::kProbe);
    EXPECT_EQ(r.Answered(), kAll) << static_cast<int>(owed);
  }
}

// A fetch still on its way with the old token when the probe's answer came.
TEST(AccountRefetch, FailureThatArrivesAfterTheAnswerIsMadeAgainAtOnce) {
  constexpr AccountFetch kDeps = AccountFetch::kDeployments;
  AccountRefetch r;
  const auto inFlight = r.Started(kDeps);
  EXPECT_TRUE(r.Answered().empty());
  EXPECT_EQ(r.Finished(kDeps, inFlight, true), Next::kFetchAgain);
  // Nothing was read since the answer: the whole account goes with it.
  EXPECT_EQ(r.FetchesWith(kDeps), kAll);
  // The new attempt fails again with nothing answered since: it waits for the next answer and
  // asks for no second probe, so a server that keeps refusing is not asked in a loop.
  const auto again = r.Started(kDeps);
  EXPECT_EQ(r.FetchesWith(kDeps),
            (std::vector{AccountFetch::kProfile, kDeps, AccountFetch::kOrgs}));
  (void)r.Started(AccountFetch::kProfile);
  (void)r.Started(AccountFetch::kOrgs);
  EXPECT_EQ(r.FetchesWith(kDeps), std::vector{kDeps});  // the others were read since
  EXPECT_EQ(r.Finished(kDeps, again, true), Next::kProbe);
  const auto third = r.Started(kDeps);
  EXPECT_EQ(r.Finished(kDeps, third, true), Next::kNothing);
  EXPECT_EQ(r.Answered(), kAll);
  // A success settles the kind: its next stale failure may ask for a probe again.
  EXPECT_EQ(r.Finished(kDeps, r.Started(kDeps), false), Next::kNothing);
  EXPECT_EQ(r.Finished(kDeps, r.Started(kDeps), true), Next::kProbe);
}

// Fetches on their way with the old token when the probe answered, where the answer made them
// again already: each kind is fetched once more, not once for every late failure.
TEST(AccountRefetch, ALateFailureOfAKindMadeAgainSinceIsLeftToTheNewFetch) {
  AccountRefetch r;
  const auto profile = r.Started(AccountFetch::kProfile);
  EXPECT_EQ(r.Finished(AccountFetch::kProfile, profile, true), Next::kProbe);
  const auto orgs = r.Started(AccountFetch::kOrgs);  // still on its way
  ASSERT_EQ(r.Answered(), kAll);
  for (const AccountFetch k : kAll) (void)r.Started(k);
  EXPECT_EQ(r.Finished(AccountFetch::kOrgs, orgs, true), Next::kNothing);
}

TEST(AccountRefetch, ClearDropsWhatIsOwedAndWhatIsInFlight) {
  AccountRefetch r;
  const auto before = r.Started(AccountFetch::kProfile);
  EXPECT_EQ(r.Finished(AccountFetch::kOrgs, r.Started(AccountFetch::kOrgs), true), Next::kProbe);
  r.Clear();  // signed out, or another server
  EXPECT_TRUE(r.Answered().empty());
  EXPECT_EQ(r.Finished(AccountFetch::kProfile, before, true), Next::kNothing);
  EXPECT_EQ(r.Finished(AccountFetch::kOrgs, r.Started(AccountFetch::kOrgs), true), Next::kProbe);
}

}  // namespace
}  // namespace tavix::appcore
