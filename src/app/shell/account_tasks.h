// The account's background fetches and choices in the window: profile, organisations,
// deployments (with the selection kept by deployment id), and the organisation switch.
//
// Start and choose on the GUI thread; the network work runs on tasks of the ui record with the
// server captured at the start, and results are posted back with RunOnUI.
#pragma once

#include <string>

#include "app/ui.h"

namespace tavix::app {

// Each fetch that fails only for want of a usable token or of an answer from the server is made
// again once the probe finds the server answering (appcore/account_refetch.h).
void fetchProfile(ui& u);
void fetchOrgs(ui& u);
void fetchDeployments(ui& u);

// The probe found the server answering (GUI thread): makes again the fetches that failed so.
void refetchAfterAnswer(ui& u);

// Selects the deployment at `index` (ignored outside the list), remembers its id in config.json
// and rebuilds the relay column.
void selectDeployment(ui& u, int index);

// Switches the active organisation; nothing for the active one, refused while the relay is live.
void onSwitchOrg(ui& u, const std::string& orgID);

}  // namespace tavix::app
