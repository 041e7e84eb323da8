// The stock controls as the window uses them. Every button, radio button and drop-down of the
// screens is made here, so two rules hold everywhere at once:
//   - a label shows exactly its text: Qt reads "&" in a button's text as a shortcut marker (and
//     hides it), so labels are escaped once, here;
//   - a drop-down or number box takes the mouse wheel only while it has the keyboard focus;
//     otherwise the wheel scrolls the column it sits in (guardWheel).
// GUI thread only.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

namespace tavix::app {

// s with every "&" doubled: what a button's setText needs to show s literally.
QString literalMnemonic(const QString& s);

// A push button showing `label`.
QPushButton* pushButton(const QString& label);

// A radio button showing `label`, drawn as a ring that fills with the accent colour when chosen
// (the stock indicator is nearly invisible on the dark palette).
QRadioButton* radioButton(const QString& label);

// An empty drop-down with the wheel guard.
QComboBox* comboBox();

// The label a kit button was made with (its text() holds the escaped form).
QString buttonLabel(const QAbstractButton* b);

}  // namespace tavix::app
