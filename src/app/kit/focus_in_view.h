// Keeps the keyboard focus in sight inside a scroll area, whatever moved it there.
//
// QScrollArea scrolls to a control only when Tab moves the focus from inside the area, and for a
// text field only far enough to show its text cursor: Tab from outside the area (another pane,
// the tab bar) can land on a control out of sight, and a field can sit with its lower edge, where
// the focus shows, under the area's rim. Here a control inside the area that takes the focus by
// the keyboard or by the program (not by a click) is scrolled, whole and with the room of its
// focus ring, into view once the layouts have settled. GUI thread only.
#pragma once

#include <QScrollArea>

namespace tavix::app {

// Follows the focus into `area` for as long as the area lives. Nothing when area is null.
void keepFocusInView(QScrollArea* area);

}  // namespace tavix::app
