#include "appcore/account_refetch.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "serverapi/errors.h"

namespace tavix::appcore {
namespace {

using Next = AccountRefetch::Next;

base::Error apiError(int code) {
  serverapi::APIError e;
  e.Code = code;
  e.Endpoint = "/me";
  return serverapi::MakeAPIError(e);
}

TEST(AccountRefetch, StaleFailures) {
  EXPECT_TRUE(isStaleFailure(apiError(401)));
  EXPECT_TRUE(isStaleFailure(base::Wrap("resolve tenant", apiError(401))));
  EXPECT_TRUE(isStaleFailure(serverapi::MakeNetworkError(base::Error("connection refused"))));
  EXPECT_TRUE(isStaleFailure(serverapi::MakeNetworkError(base::ErrDeadlineExceeded())));
  // The window is closing, or the server answered and meant it.
  EXPECT_FALSE(isStaleFailure(serverapi::MakeNetworkError(base::ErrCanceled())));
  for (int code : {403, 404, 500, 503}) EXPECT_FALSE(isStaleFailure(apiError(code))) << code;
  EXPECT_FALSE(isStaleFailure(base::Error("no tenant membership for a@b")));
}

// Start-up with a token the server no longer takes: the fetches fail beside the probe, which
// refreshes the token and then finds the server answering.
TEST(AccountRefetch, FailuresBeforeTheAnswerAreMadeAgainOnce) {
  AccountRefetch r;
  const auto profile = r.Started(), deployments = r.Started(), orgs = r.Started();
  EXPECT_EQ(r.Finished(AccountFetch::kProfile, profile, true), Next::kProbe);
  EXPECT_EQ(r.Finished(AccountFetch::kDeployments, deployments, true), Next::kProbe);
  EXPECT_EQ(r.Finished(AccountFetch::kOrgs, orgs, false), Next::kNothing);
  EXPECT_EQ(r.Answered(), (std::vector{AccountFetch::kProfile, AccountFetch::kDeployments}));
  EXPECT_TRUE(r.Answered().empty());  // owed once, not at every later answer
}

// A fetch still on its way with the old token when the probe's answer came.
TEST(AccountRefetch, FailureThatArrivesAfterTheAnswerIsMadeAgainAtOnce) {
  AccountRefetch r;
  const auto inFlight = r.Started();
  EXPECT_TRUE(r.Answered().empty());
  EXPECT_EQ(r.Finished(AccountFetch::kDeployments, inFlight, true), Next::kFetchAgain);
  // The new attempt fails again with nothing answered since: it waits for the next answer and
  // asks for no second probe, so a server that keeps refusing is not asked in a loop.
  const auto again = r.Started();
  EXPECT_EQ(r.Finished(AccountFetch::kDeployments, again, true), Next::kProbe);
  const auto third = r.Started();
  EXPECT_EQ(r.Finished(AccountFetch::kDeployments, third, true), Next::kNothing);
  EXPECT_EQ(r.Answered(), std::vector{AccountFetch::kDeployments});
  // A success settles the kind: its next stale failure may ask for a probe again.
  EXPECT_EQ(r.Finished(AccountFetch::kDeployments, r.Started(), false), Next::kNothing);
  EXPECT_EQ(r.Finished(AccountFetch::kDeployments, r.Started(), true), Next::kProbe);
}

TEST(AccountRefetch, ClearDropsWhatIsOwedAndWhatIsInFlight) {
  AccountRefetch r;
  const auto before = r.Started();
  EXPECT_EQ(r.Finished(AccountFetch::kOrgs, r.Started(), true), Next::kProbe);
  r.Clear();  // signed out, or another server
  EXPECT_TRUE(r.Answered().empty());
  EXPECT_EQ(r.Finished(AccountFetch::kProfile, before, true), Next::kNothing);
  EXPECT_EQ(r.Finished(AccountFetch::kOrgs, r.Started(), true), Next::kProbe);
}

}  // namespace
}  // namespace tavix::appcore
