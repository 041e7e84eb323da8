// The signed-in shell: the top bar (brand, build tag, tabs, account block), a line, and the
// current tab's workspace: a left panel 462 wide, a 1-unit divider and the right panel with the
// console (on the mesh tab the node table above it in a split). GUI thread only.
#pragma once

#include <QWidget>

#include "app/ui.h"
#include "appcore/tab_key.h"

namespace tavix::app {

inline constexpr int kLeftPanelWidth = 462;
// The room a left column leaves between its cards and the pane's sides.
inline constexpr int kColumnSideInset = 18;

// The width of a card in a left column, in pixels: the pane less the column's side insets, as the
// pane and the insets round them at the kit scale. A text that may be long wraps within what its
// card leaves of it, so no text widens the column past its pane. A column whose scroll bar takes
// width from it (not a vScroll) has that much less.
int columnCardWidth();

// Builds the hosts and the chrome, installs the chrome and returns the workspace host.
QWidget* signedInShell(ui& u);
QWidget* tabBar(ui& u);
void showTab(ui& u, appcore::TabKey key);
// Rebuilds the current tab's workspace; nothing before the shell exists.
void rebuildWorkspace(ui& u);
QWidget* workspaceFor(ui& u, appcore::TabKey key);
QWidget* leftPanelFor(ui& u, appcore::TabKey key);
QWidget* rightPanelFor(ui& u, appcore::TabKey key);

// The natural height of the relay workspace and the chrome, measured on freshly built widgets.
float fitHeight(ui& u);

// TAVIX_GUI_DEBUG_LAYOUT: minimum sizes of the shell's rows, written to standard error.
void writeLayoutReport(ui& u);

}  // namespace tavix::app
