#include "appcore/account_refetch.h"

#include "base/context.h"
#include "serverapi/errors.h"

namespace tavix::appcore {

bool isStaleFailure(const base::Error& err) {
  if (const auto* api = err.As<serverapi::APIError>()) return api->Code == 401;
  if (const auto* net = err.As<serverapi::NetworkError>()) {
    return !net->Err.Is(base::ErrCanceled());
  }
  return false;
}

AccountRefetch::Next AccountRefetch::Finished(AccountFetch kind, Ticket ticket, bool stale) {
  const auto i = static_cast<size_t>(kind);
  if (ticket.epoch != epoch_) return Next::kNothing;
  if (!stale) {
    failed_[i] = false;
    probed_[i] = false;
    return Next::kNothing;
  }
  // The server answered while this fetch was on its way: its failure is already out of date.
  if (ticket.answers != answers_) return Next::kFetchAgain;
  failed_[i] = true;
  if (probed_[i]) return Next::kNothing;
  probed_[i] = true;
  return Next::kProbe;
}

std::vector<AccountFetch> AccountRefetch::Answered() {
  ++answers_;
  std::vector<AccountFetch> again;
  for (size_t i = 0; i < failed_.size(); ++i) {
    if (!failed_[i]) continue;
    failed_[i] = false;
    again.push_back(static_cast<AccountFetch>(i));
  }
  return again;
}

void AccountRefetch::Clear() {
  ++epoch_;
  failed_ = {};
  probed_ = {};
}

}  // namespace tavix::appcore
