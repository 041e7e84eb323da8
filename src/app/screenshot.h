// Screenshot mode: with TAVIX_GUI_SCREENSHOT set to a file path, the program shows its window,
// lets it settle, writes the window as a PNG to that path and quits (exit status 0 when written,
// 1 otherwise). For looking at screens by eye (scripts/screenshots) and for the whole-program
// test; the screen shown is chosen as usual (TAVIX_GUI_PREVIEW). GUI thread only.
#pragma once

#include <QWidget>

namespace tavix::app {

// Arms the mode when the variable is set; call after the window is shown. Returns whether armed.
bool armScreenshot(QWidget* window);

}  // namespace tavix::app
