/*
 * Forwards the shell's panel requests to their builders: the relay column needs u.relayTab to be
 * set, the mesh panels go through ensureMeshModel.
 */
#include "app/shell/workspace_hosts.h"

#include "app/kit/shapes.h"
#include "app/mesh/mesh_workspace.h"
#include "app/shell/server_bar.h"

namespace tavix::app {

QWidget* relayLeftPanelBody(ui& u) { return u.relayTab->relayLeftPanelBody(); }

QWidget* meshLeftPanelBody(ui& u) { return ensureMeshModel(u).meshLeftPanelBody(); }

QWidget* meshNodeTable(ui& u) { return ensureMeshModel(u).meshNodeTable(); }

}  // namespace tavix::app
