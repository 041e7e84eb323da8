// The parts of the workspaces that the shell hosts but other parts of the program fill: the relay
// column, the console, the mesh and simulator panels. Until those parts exist here, each is an
// empty host of the right shape. GUI thread only.
#pragma once

#include <QWidget>

#include "app/ui.h"

namespace tavix::app {

// The relay tab's left column: role strip at the top, relay column in a scroller, server bar at
// the bottom.
QWidget* relayLeftPanelBody(ui& u);
// The relay column itself (deployment card, status panel, path strip, relay configuration), inset
// (16, 16, 18, 18); also built on its own to measure the window's height.
QWidget* relayColumn(ui& u);
// Rebuilds the relay column into relayLeftHost; nothing while it is none.
void refreshRelayLeft(ui& u);
// Places a fresh console panel into consoleHost; nothing while it is none.
void refreshConsolePanel(ui& u);
QWidget* meshLeftPanelBody(ui& u);
QWidget* meshNodeTable(ui& u);
QWidget* simColumn(ui& u);

}  // namespace tavix::app
