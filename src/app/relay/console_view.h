// The console panel: the newest log lines with time, level, source and message, level filter
// pills, a search box and "Clear". The lines are drawn by one list view (a model over the ui
// record's console buffer and a delegate that paints the four columns and wraps the message), so
// a rebuild re-filters rows instead of making hundreds of labels.
//
// GUI thread only. Lines arrive through ui::consoleLog from any thread; its coalesced rebuild
// posts rebuildConsoleBody here.
#pragma once

#include <QWidget>

namespace tavix::app {

struct ui;

// A fresh console panel; its list becomes ui::consoleBody and opens at its newest line.
QWidget* console(ui& u);

// Re-filters the rows from the buffer and scrolls to the newest; nothing before a panel exists.
void rebuildConsoleBody(ui& u);

// Puts a fresh panel into ui::consoleHost when it exists (after a filter change, or when the
// relay's live mark changes).
void refreshConsolePanel(ui& u);

}  // namespace tavix::app
