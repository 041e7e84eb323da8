// The application's watch over the keyboard focus, one for the whole program, installed by the
// first focus mark made (focus_ring.h) so every window of the kit has it:
//   - it tells whether the user is working from the keyboard: the last key pressed (a shortcut's
//     key included, such as a menu's arrows) came after the last pointer press. The program moves
//     the focus for the user (a new screen, a menu closing) and shows the focus mark there only
//     then;
//   - every control that takes the focus is scrolled into view in the scrolling columns around
//     it, whatever moved the focus there: Tab or Shift+Tab from outside the column, a rebuild, a
//     menu closing, the program. A click is left alone: what is clicked is in view, and scrolling
//     under a held button would move the control from under the pointer. So is focus given back
//     when the window is activated again: it did not move.
// GUI thread only.
#pragma once

#include <QWidget>

namespace tavix::app {

// Installs the watch on the application; later calls do nothing. Needs a QApplication.
void watchFocus();

// Whether the user's last input was a key rather than a pointer press; false before any input.
bool keyboardInUse();

// The focus reason for a move the program makes for the user: Tab (which shows the mark) while
// the keyboard is in use, else Other (which does not).
Qt::FocusReason programFocusReason();

}  // namespace tavix::app
