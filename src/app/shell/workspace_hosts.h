// The parts of the workspaces that the shell hosts but other parts of the program fill: the relay
// column (app/relay/relay_tab.h), the console (app/relay/console_view.h), the mesh and simulator
// panels. Until those parts exist, each is an empty host of the right shape. GUI thread only.
#pragma once

#include <QWidget>

#include "app/relay/console_view.h"
#include "app/relay/relay_tab.h"
#include "app/ui.h"

namespace tavix::app {

// The relay tab's left column: role strip at the top, relay column in a scroller, server bar at
// the bottom, with the relay column's hooks pointed at the shell's screens.
QWidget* relayLeftPanelBody(ui& u);
QWidget* meshLeftPanelBody(ui& u);
QWidget* meshNodeTable(ui& u);
QWidget* simColumn(ui& u);

}  // namespace tavix::app
