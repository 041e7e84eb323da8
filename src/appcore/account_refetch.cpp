/*
 * Sorts fetch errors and decides with two counters when a failed fetch is due again. Started hands
 * out both counters as a ticket, and Finished compares them: another epoch voids the result,
 * another answer count makes the failure out of date, and equal counts mark the kind as owed.
 * Answered turns those marks into a new round.
 */
#include "appcore/account_refetch.h"

#include "base/context.h"
#include "serverapi/errors.h"

namespace tavix::appcore {

bool isNetworkFailure(const base::Error& err) {
  const auto* net = err.As<serverapi::NetworkError>();
  return net != nullptr && !net->Err.Is(base::ErrCanceled());
}

FetchFailure classifyFetchFailure(const base::Error& err) {
  if (const auto* api = err.As<serverapi::APIError>()) {
    return api->Code == 401 ? FetchFailure::kRejected : FetchFailure::kNone;
  }
  return isNetworkFailure(err) ? FetchFailure::kNoAnswer : FetchFailure::kNone;
}

namespace {

constexpr std::array kKinds{AccountFetch::kProfile, AccountFetch::kDeployments,
                            AccountFetch::kOrgs};

}  // namespace

AccountRefetch::Ticket AccountRefetch::Started(AccountFetch kind) {
  // Remembered per kind, so Finished and FetchesWith can tell whether this kind has started since
  // the last answer.
  startedAt_[static_cast<size_t>(kind)] = answers_;
  return {epoch_, answers_};
}

AccountRefetch::Next AccountRefetch::Finished(AccountFetch kind, Ticket ticket, bool stale) {
  const auto i = static_cast<size_t>(kind);
  if (ticket.epoch != epoch_) return Next::kNothing;
  if (!stale) {
    failed_[i] = false;
    probed_[i] = false;
    return Next::kNothing;
  }
  // The server answered while this fetch was on its way: its failure is already out of date,
  // and a fetch of its kind started since then will report for it.
  if (ticket.answers != answers_) {
    // Say the fetch started at 3 and answers_ is now 4: if startedAt_ is still 3 it is made again,
    // and if a newer fetch set it to 4 that one reports instead.
    return startedAt_[i] == answers_ ? Next::kNothing : Next::kFetchAgain;
  }
  failed_[i] = true;
  // probed_ outlasts Answered, so a kind that goes on failing does not ask for probe after probe.
  if (probed_[i]) return Next::kNothing;
  probed_[i] = true;
  return Next::kProbe;
}

std::vector<AccountFetch> AccountRefetch::FetchesWith(AccountFetch kind) const {
  std::vector<AccountFetch> out;
  for (const AccountFetch k : kKinds) {
    if (k == kind || startedAt_[static_cast<size_t>(k)] != answers_) out.push_back(k);
  }
  return out;
}

std::vector<AccountFetch> AccountRefetch::Answered() {
  // Counted even when nothing is owed, since fetches in flight must see that the server answered.
  ++answers_;
  bool owed = false;
  for (bool& failed : failed_) {
    owed = owed || failed;
    failed = false;
  }
  if (!owed) return {};
  return {kKinds.begin(), kKinds.end()};
}

void AccountRefetch::Clear() {
  ++epoch_;
  failed_ = {};
  probed_ = {};
}

}  // namespace tavix::appcore
