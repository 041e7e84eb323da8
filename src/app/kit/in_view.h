// Bringing a widget into view in the scrolling columns around it: a control that takes the focus
// (focus_watch.h), and a message that answers what the user just did (a save that failed, a file
// that could not be read, an upload's outcome), which they must not have to scroll to find.
// GUI thread only.
#pragma once

#include <QWidget>

namespace tavix::app {

// Scrolls `w` into view, whole and with room for a focus mark around it, in each scroll area
// around it, the innermost first, so an outer area sees where the inner one put it. Nothing for
// a null widget.
void bringIntoView(QWidget* w);

// The same once the events queued so far have run and the layouts waiting have been done: a
// widget just built or shown is placed only then. Nothing for a null widget, nor when `w` is gone
// or hidden by then.
void bringIntoViewSoon(QWidget* w);

}  // namespace tavix::app
