// The account block of the shell's top bar: avatar, name, the organisation switcher with its
// menu, and "Sign out". Rebuilt whole whenever the profile or the organisation list arrives.
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include "app/ui.h"

namespace tavix::app {

QWidget* accountBlock(ui& u);
// Replaces the block in its host; nothing before the host exists.
void refreshAccountBlock(ui& u);

// The active organisation's name (or "Switch org") and a chevron; a tap opens the menu.
QWidget* orgSwitcher(ui& u);
// Shows the organisation menu as the window's pop-up under `anchor`, the control that opened it
// (when null, the window's shown switcher); nothing with no organisations listed or no switcher.
void openOrgMenu(ui& u, const QWidget* anchor = nullptr);
QWidget* orgMenuContent(ui& u);

// A 24 x 24 circle with the initials, or the anonymous figure.
QWidget* avatar(const QString& initials, bool anonymous);

}  // namespace tavix::app
