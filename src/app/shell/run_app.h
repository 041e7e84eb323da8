// The desktop program's start-up and event loop, shared by tavix-gui's main() and the
// whole-program test, which drives the shown window from `afterShow`.
#pragma once

#include <functional>

#include "app/ui.h"

namespace tavix::app {

// Scale, application and theme, window, ui record, role and stored sign-in (or the preview's
// state), the first screen, the log plumbing and the start-up lines, then the account tasks
// when signed in (never in preview mode); shows the window centred and runs the event loop until
// it closes. `afterShow` runs on the GUI thread once the window is shown.
int runApp(int argc, char** argv, const std::function<void(ui&)>& afterShow = {});

}  // namespace tavix::app
