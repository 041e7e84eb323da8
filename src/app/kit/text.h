// Text makers of the widget kit: single-line labels, wrapped blocks, and the relay state colour.
// Texts are plain (never read as markup). GUI thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string_view>

#include "appcore/relay_state.h"

namespace tavix::app {

// Text s in colour c at `size`, bold when asked, leading alignment, on one line.
QLabel* txt(const QString& s, const QColor& c, double size, bool bold = false);
// The same in the monospace style.
QLabel* monoTxt(const QString& s, const QColor& c, double size);
// Section caption: s upper-cased, colour c, size 10.5, not bold.
QLabel* eyebrow(const QString& s, const QColor& c);

// s wrapped to lines no wider than px as `font` measures them (whole words where they fit, a
// longer word cut between characters), each a text in c with `align`, in a tightVBox of gap 2
// inside a block exactly px wide. No lines give an empty block of height 0.
QWidget* wrappedIn(const QFont& font, const QString& s, const QColor& c, double px,
                   Qt::Alignment align);
// wrappedIn at size 11.5.
QWidget* wrappedText(const QString& s, const QColor& c, double px, Qt::Alignment align);
QWidget* wrappedLeft2(const QString& s, const QColor& c, double px);
QWidget* wrappedCenter(const QString& s, const QColor& c, double px);
// wrappedIn bold at size 13, leading alignment.
QWidget* wrappedTitle(const QString& s, const QColor& c, double px);

// The colour of a relay state: idle olive, relaying green, connecting/signed out amber,
// dropped/offline/unreachable danger, none colT3.
QColor stateColor(appcore::RelayState state);

// Opens the link in the system browser; a text that is not a valid URL is ignored silently.
void openDocs(const QString& raw);

}  // namespace tavix::app
