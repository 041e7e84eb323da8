// Where the user chooses the machine's role: the first-run setup screen and the role strip at the
// top of the relay tab. GUI thread only.
#pragma once

#include <QWidget>

#include "app/ui.h"
#include "appcore/role_info.h"

namespace tavix::app {

// The first-run screen: two cards (client chosen at first) and "Continue", which saves the chosen
// role and renders the next screen.
QWidget* setupScreen(ui& u);

// The line under the role cards while they take no tap.
inline constexpr const char* kStopToChangeRole = "Stop the tunnel to change the role.";

// "This machine is" with the client and proxy cards; the cards take no tap while a relay run is
// connecting or relaying, and kStopToChangeRole shows under them.
QWidget* roleStrip(ui& u);

// Changes the role unless the relay is live or the role is unchanged; saves it and rebuilds the
// relay column and the strip.
void commitRole(ui& u, appcore::Role role);

// True while a relay session is connecting or relaying.
bool roleLive(const ui& u);

}  // namespace tavix::app
