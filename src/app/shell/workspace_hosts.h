// The parts of the workspaces that the shell hosts but other parts of the program fill: the relay
// column (app/relay/relay_tab.h, its hooks set by connectShell), the console
// (app/relay/console_view.h), the mesh and simulator panels. Until the mesh and simulator tabs
// exist, theirs are empty widgets of the right place. GUI thread only.
#pragma once

#include <QWidget>

#include "app/relay/console_view.h"
#include "app/relay/relay_tab.h"
#include "app/ui.h"

namespace tavix::app {

// The relay tab's left column: role strip at the top, relay column in a scroller, server bar at
// the bottom.
QWidget* relayLeftPanelBody(ui& u);
// The mesh tab's left panel: its cards in a scroller, the server bar at the bottom.
QWidget* meshLeftPanelBody(ui& u);
QWidget* meshNodeTable(ui& u);

}  // namespace tavix::app
