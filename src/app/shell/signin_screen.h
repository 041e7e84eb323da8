// The sign-in screen: brand, the sign-in card in the account's phase (start, waiting, paste), the
// build footer and, with two or more configured servers, the server picker. The card's buttons
// change the account's card and start the sign-in actions (signin_actions.h). GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "app/ui.h"

namespace tavix::app {

QWidget* signInScreen(ui& u);

// Rebuilds only the card for the current phase; nothing before the card host exists.
void refreshSignInCard(ui& u);

// "Continue with Google".
QWidget* googleButton(std::function<void()> onTap);
// A link-styled button: the label in colT3, size 11.5.
QWidget* signInFallbtn(const QString& label, std::function<void()> onTap);
// The sign-in link and "Copy link", which puts it on the clipboard.
QWidget* signInURLRow(const std::string& url);

}  // namespace tavix::app
