// Account: the window's account and sign-in state, and its changes. It holds who is signed in to
// which control server, the deployments and organisations listed for them, the selected
// deployment, what the control-server probe last found (with the probe itself, the held-back
// re-authentication and the fetches owed again), and the sign-in card's phase.
//
// The widgets read it and call its changes; the changes that touch files go through the token
// store and config.json here (sign-out, deployment choice, server switch), so no widget reads or
// writes them. What a change means for the rest of the window (the relay state, which screen
// shows, which parts are rebuilt, which fetches start) is the caller's.
//
// Threads. GUI thread only, apart from the probe, which runs its own task and posts through the
// hooks it was made with (appcore/probe.h). Nothing here fails: a file that cannot be written is
// left as it was (see saveSelectedDeployment), and a failed switch leaves the state unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/account_refetch.h"
#include "appcore/names.h"
#include "appcore/probe.h"
#include "appcore/server_connection.h"
#include "appcore/signin_flow.h"
#include "base/error.h"
#include "serverapi/records.h"

namespace tavix::appcore {

class Account {
 public:
  Account() = default;
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // ---- Who, where and what is listed
  bool signedIn() const { return signedIn_; }
  const std::string& userEmail() const { return userEmail_; }
  const std::string& userName() const { return userName_; }  // empty until fetched
  const std::string& server() const { return server_; }      // base URL of the active server
  const std::vector<serverapi::Deployment>& deployments() const { return deployments_; }
  int selectedDep() const { return selectedDep_; }  // index into deployments(); -1 when none
  // Id of the selected deployment: a reloaded list selects it again wherever it now stands.
  const std::string& selectedDepID() const { return selectedDepID_; }
  // The selected deployment, or null when the index lies outside the list.
  const serverapi::Deployment* selectedDeployment() const;
  const std::vector<serverapi::Org>& orgs() const { return orgs_; }

  // The start-up state: the active server and the stored sign-in, or the preview's sample.
  void setServer(std::string server) { server_ = std::move(server); }
  void setSignIn(bool signedIn, std::string userEmail, std::string userName);
  // A list shown as it is, with `selected` as the selection (the id follows when it is listed).
  void setDeployments(std::vector<serverapi::Deployment> list, int selected);

  // A sign-in completed: signed in as `email`, the card back at its start, the probe's verdict
  // pending, nothing owed from before.
  void signedInAs(std::string email);
  // The user must sign in again (rejected token, or sign-out): signed out with the card at its
  // start; the lists stay until something replaces them.
  void requireSignIn();
  // Deletes the active server's stored tokens (others stay; a credentials.json that cannot be
  // read is kept aside, never deleted), stops the probe and forgets the user, the lists and what
  // was owed. The token store's error is returned for the caller to log; the sign-out goes ahead.
  base::Status signOut();
  // Makes the named server active (appcore/account_flow.h switchServer, with its refusals and
  // log lines); false when nothing changed. On a switch the lists, the name and what was owed
  // are dropped; the stored sign-in of the new server decides signedIn(), and without one the
  // probe stops.
  bool switchServer(std::string_view name, bool relayLive,
                    std::chrono::system_clock::time_point now);
  // The active organisation changed on the server: its deployments are not listed yet.
  void orgSwitched();

  // Fetch results.
  void setUserName(std::string name) { userName_ = std::move(name); }
  void setOrgs(std::vector<serverapi::Org> orgs) { orgs_ = std::move(orgs); }
  // Loads may overlap: each one takes a generation, and only the newest one's list applies.
  int64_t startDeploymentLoad() { return ++deploymentLoadGen_; }
  bool newestDeploymentLoad(int64_t gen) const { return gen == deploymentLoadGen_; }
  // A freshly loaded list. The selection follows the deployment's id, so a reordered or shorter
  // list never starts a session for another deployment than the one shown selected before; when
  // that deployment is gone the first is selected and remembered in config.json.
  void applyDeployments(std::vector<serverapi::Deployment> list);
  // Selects the deployment at `index` and remembers its id in config.json; false (nothing
  // changed) for an index outside the list.
  bool select(int index);

  // ---- Control-server probe and what the server bar says (appcore/server_connection.h)
  using ProbeHooks = std::function<ServerProbe::Hooks()>;
  ConnStatus connState() const { return conn_.state(); }
  std::chrono::nanoseconds connRTT() const { return conn_.rtt(); }  // zero when none
  // The start-up state (or the preview's), before any call.
  void setConnection(ConnStatus state, std::chrono::nanoseconds rtt) { conn_.Show(state, rtt); }
  // The one probe at a time; null until the first startProbe.
  ServerProbe* probe() const { return probe_.get(); }
  // Replaces the running probe with one against the active server; the probe is made with
  // `hooks()` the first time. Returns the new generation.
  uint64_t startProbe(const ProbeHooks& hooks);
  // A report of the current probe (see probeCurrent) about its attempt sent at `sent`. True when
  // the bar is to be drawn again; the probe may have been started again at once (a newer request
  // was answered while this attempt got no answer).
  bool probeReported(ConnStatus state, std::chrono::nanoseconds rtt, base::Clock::time_point sent,
                     const ProbeHooks& hooks);
  // Another call to a control server ended. Only a call to the active server counts, while
  // signed in, and only when it is not older than the call the bar follows: no answer turns the
  // bar disconnected and starts the probe's retry loop (unless a probe is at work); an answer
  // while the bar says disconnected starts the probe at once. True when the bar changed.
  bool serverCallEnded(const ServerCall& call, const ProbeHooks& hooks);
  // A result of the probe of generation `gen` still counts.
  bool probeCurrent(uint64_t gen) const { return probe_ && probe_->IsCurrent(gen); }
  bool probeRunning() const { return probe_ && probe_->Running(); }
  // Cancels and joins the probe; the window it posts to must still exist. Quitting only.
  void dropProbe() { probe_.reset(); }
  // A rejected token found while a relay run is live waits here until the run ends.
  ReauthGate& reauth() { return reauth_; }
  // Account fetches that failed for want of a usable token or of an answer, made again once the
  // probe finds the server answering.
  AccountRefetch& refetch() { return refetch_; }

  // ---- Sign-in card
  const SignInCard& signInCard() const { return card_; }
  SignInPhase signInPhase() const { return card_.phase; }
  const std::string& signInErr() const { return card_.err; }
  const std::string& signInURL() const { return card_.url; }
  // Applies one of the card's changes (appcore/signin_flow.h); true when the card changed.
  bool changeSignInCard(const std::function<void(SignInCard&)>& change);

 private:
  // A sign-in, sign-out or server switch settles the account: nothing stays owed or held back.
  void settle();
  // Carries out what the connection asks for after a report; true when the bar changed.
  bool follow(ServerConnection::Then then, const ProbeHooks& hooks);

  bool signedIn_ = false;
  std::string userEmail_;
  std::string userName_;
  std::string server_;
  std::vector<serverapi::Deployment> deployments_;
  int selectedDep_ = -1;
  std::string selectedDepID_;
  int64_t deploymentLoadGen_ = 0;
  std::vector<serverapi::Org> orgs_;

  ServerConnection conn_;
  ReauthGate reauth_;
  AccountRefetch refetch_;

  SignInCard card_;

  // Last: cancelled and joined first, while the state its posts may reach still exists.
  std::unique_ptr<ServerProbe> probe_;
};

}  // namespace tavix::appcore
