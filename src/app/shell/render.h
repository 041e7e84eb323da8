// Which screen the window shows, and the work that starts with a signed-in account.
//
// render() is the one way screens change: start-up, role choice, sign-in completion, sign-out,
// server and organisation switch and a rejected token all end in it. GUI thread only.
#pragma once

#include "app/ui.h"
#include "appcore/startup.h"

namespace tavix::app {

// No role: the role choice at 1326 x 720; relay state "signedout": the sign-in screen at
// 1326 x 720; otherwise the signed-in shell, 1398 wide and fitted in height. Sizes in units at
// the kit scale; the window is kept within its screen (WindowFrame::fitWindow). Each call builds
// the chosen screen anew from the ui fields.
void render(ui& u);

// Connects the relay tab to the shell: its role strip, server bar, deployment fetch and choice,
// "Sign in", and the held-back re-authentication when a run ends. Once, after the ui record is
// made.
void connectShell(ui& u);

// Starts, without waiting, the probe of the active server and the profile, deployments and
// organisations fetches, in that order.
void startAccountTasks(ui& u);

// The account and relay fields at start: role, stored sign-in and, when TAVIX_GUI_PREVIEW is
// set, the preview's sample state; in screenshot mode, the tab TAVIX_GUI_SCREENSHOT_TAB names.
appcore::StartState startState(ui& u);
void applyStartState(ui& u, const appcore::StartState& s);

}  // namespace tavix::app
