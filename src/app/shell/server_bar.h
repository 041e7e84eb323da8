// The control-server bar at the bottom of the relay and mesh left panels, the server picker it
// shares with the sign-in screen, the server switch, and the probe that feeds the bar. The bar
// reads the account (appcore/account.h) and the configured servers from appcore, which reads
// config.json afresh on every build. GUI thread only; the probe's results are posted back with
// RunOnUI.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/ui.h"
#include "appcore/server_connection.h"
#include "cliconfig/context.h"

namespace tavix::app {

QWidget* serverBar(ui& u);
// A drop-down of the configured server names with `active` selected; choosing another name
// switches the server.
QWidget* serverSelect(ui& u, const std::vector<cliconfig::ServerEntry>& servers,
                      const std::string& active);
// A new host holding serverBar(), kept as the one the probe refreshes.
QWidget* hostServerBar(ui& u);
void refreshServerBar(ui& u);

void onSwitchServer(ui& u, const std::string& name);

// Replaces the running probe with one against the active server.
void probeActiveServer(ui& u);

// A request to a control server ended (appcore/server_connection.h): one to the active server
// that got no answer turns the bar disconnected and sets the probe's retry loop going; one that
// got an answer while the bar says disconnected has the probe try again at once.
void serverCallEnded(ui& u, const appcore::ServerCall& call);

}  // namespace tavix::app
