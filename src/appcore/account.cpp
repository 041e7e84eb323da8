/*
 * Changes the account fields in place on the GUI thread and leaves redrawing to the caller, who
 * learns from a returned bool, status or probe generation what happened. Sign-in, sign-out and
 * server switch each reset several fields together and end in settle(), so nothing owed to the
 * earlier session carries over. Probe reports and the results of other server calls both go
 * through conn_, whose verdict follow() turns into a probe start, a redraw or nothing.
 */
#include "appcore/account.h"

#include "appcore/account_flow.h"

namespace tavix::appcore {

Account::~Account() = default;

const serverapi::Deployment* Account::selectedDeployment() const {
  if (selectedDep_ < 0 || selectedDep_ >= static_cast<int>(deployments_.size())) return nullptr;
  return &deployments_[static_cast<size_t>(selectedDep_)];
}

void Account::setSignIn(bool signedIn, std::string userEmail, std::string userName) {
  signedIn_ = signedIn;
  userEmail_ = std::move(userEmail);
  userName_ = std::move(userName);
}

void Account::setDeployments(std::vector<serverapi::Deployment> list, int selected) {
  deployments_ = std::move(list);
  selectedDep_ = selected;
  // An index outside the list leaves the earlier id in place, so -1 clears the selection but not
  // what is remembered.
  if (const auto* d = selectedDeployment()) selectedDepID_ = d->ID;
}

void Account::settle() {
  reauth_.Clear();
  refetch_.Clear();
}

void Account::signedInAs(std::string email) {
  signedIn_ = true;
  userEmail_ = std::move(email);
  cardReset(card_);
  conn_.Begin(base::Clock::now());
  settle();
}

void Account::requireSignIn() {
  signedIn_ = false;
  cardReset(card_);
}

base::Status Account::signOut() {
  auto st = clearAllTokens();
  if (probe_) probe_->Stop();
  settle();
  userEmail_.clear();
  userName_.clear();
  orgs_.clear();
  deployments_.clear();
  selectedDep_ = -1;
  requireSignIn();
  return st;
}

bool Account::switchServer(std::string_view name, bool relayLive,
                           std::chrono::system_clock::time_point now) {
  // Nothing is assigned before this succeeds, so a refused switch leaves every field as it was.
  auto sw = appcore::switchServer(name, relayLive, now);
  if (!sw) return false;
  server_ = sw->server;
  deployments_.clear();
  selectedDep_ = -1;
  userName_.clear();
  orgs_.clear();
  settle();
  if (sw->signedIn) {
    signedIn_ = true;
    userEmail_ = sw->userEmail;
    conn_.Begin(base::Clock::now());
  } else {
    if (probe_) probe_->Stop();
    userEmail_.clear();
    requireSignIn();
  }
  return true;
}

void Account::orgSwitched() {
  deployments_.clear();
  // The id stays, so the next applyDeployments still looks for it in the new list.
  selectedDep_ = -1;
}

void Account::applyDeployments(std::vector<serverapi::Deployment> list) {
  deployments_ = std::move(list);
  const int index = keptSelection(selectedDepID_, deployments_);
  // Only a changed id goes through select(), which saves it. If "b" moves from index 0 to 1, the
  // ids match and just the index is updated, with no write.
  if (index >= 0 && deployments_[static_cast<size_t>(index)].ID != selectedDepID_) {
    select(index);
  } else {
    selectedDep_ = index;
  }
}

bool Account::select(int index) {
  if (index < 0 || index >= static_cast<int>(deployments_.size())) return false;
  selectedDep_ = index;
  selectedDepID_ = deployments_[static_cast<size_t>(index)].ID;
  saveSelectedDeployment(selectedDepID_);
  return true;
}

uint64_t Account::startProbe(const ProbeHooks& hooks) {
  // The hooks are built only when no probe exists; later starts reuse the first set.
  if (!probe_) probe_ = std::make_unique<ServerProbe>(hooks());
  return probe_->Start(server_);
}

bool Account::probeReported(ConnStatus state, std::chrono::nanoseconds rtt,
                            base::Clock::time_point sent, const ProbeHooks& hooks) {
  return follow(conn_.Probed(state, rtt, sent), hooks);
}

bool Account::serverCallEnded(const ServerCall& call, const ProbeHooks& hooks) {
  // The same server, however its URL ends: callers trim trailing slashes differently.
  const auto trimmed = [](std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  if (!signedIn_ || trimmed(call.server) != trimmed(server_)) return false;
  return follow(conn_.Called(call.reach, call.sent, probeRunning()), hooks);
}

bool Account::follow(ServerConnection::Then then, const ProbeHooks& hooks) {
  using Then = ServerConnection::Then;
  if (then == Then::kNothing) return false;
  // kShow asks for a redraw alone; any other verdict left here also starts the probe.
  if (then != Then::kShow) {
    if (!probe_) probe_ = std::make_unique<ServerProbe>(hooks());
    probe_->Start(server_, then == Then::kProbeNow ? ProbeStart::kNow : ProbeStart::kAfterNoAnswer);
  }
  return true;
}

bool Account::changeSignInCard(const std::function<void(SignInCard&)>& change) {
  const SignInCard before = card_;
  change(card_);
  return card_ != before;
}

}  // namespace tavix::appcore
