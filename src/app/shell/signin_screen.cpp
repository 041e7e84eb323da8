/*
 * Draws the sign-in screen and rebuilds its card as the sign-in moves on. The account holds the
 * phase, the error text and the link; a button changes the account's card through changeCard, and
 * refreshSignInCard then builds the items of the phase it finds. The actions in signin_actions.h
 * refresh the card the same way when their work fails. The card host must exist first, so
 * signInScreen makes it before the first refresh. Each card carries its phase as a property, which
 * lets the next refresh tell a new phase from a repeat.
 */
#include "app/shell/signin_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/shell/server_bar.h"
#include "app/shell/shell_widgets.h"
#include "app/shell/signin_actions.h"
#include "appcore/account_flow.h"
#include "appcore/config_problem.h"
#include "appcore/signin_flow.h"
#include "version/buildinfo.h"

namespace tavix::app {
namespace {

// The card's width and side padding; its texts wrap to what lies between.
constexpr double kCardW = 360;
constexpr int kCardPad = 22;
// 360 - 2 * 22 = 316.
constexpr double kWrapPx = kCardW - 2 * kCardPad;

// The sign-in phase a card was built for.
constexpr const char* kPhaseOf = "signInPhase";

QString q(const std::string& s) { return QString::fromStdString(s); }

// The card's phase changes go through the same transitions the sign-in work uses.
void changeCard(ui& u, void (*change)(appcore::SignInCard&)) {
  u.account.changeSignInCard(change);
  refreshSignInCard(u);
}

// Shared by the start and waiting cards, so the paste field can be reached before and during a
// browser sign-in.
QWidget* pasteLink(ui& u) {
  return center(signInFallbtn(QStringLiteral("Browser didn't bring you back? Paste the code"),
                              [&u] { changeCard(u, appcore::cardShowPaste); }));
}

QWidget* startItems(ui& u) {
  auto* items = new QWidget;
  auto* col = new QVBoxLayout(items);
  col->setContentsMargins(0, 0, 0, 0);
  QWidget* google = googleButton([&u] {
    // The card goes to waiting before the work starts, as onSignIn expects; a failure posted later
    // then changes a card that is already waiting.
    changeCard(u, appcore::cardStartBrowser);
    onSignIn(u);
  });
  markFirstFocus(google);  // the screen's primary action
  col->addWidget(google);
  // What an earlier attempt left behind; an empty text adds no row.
  if (const std::string& err = u.account.signInErr(); !err.empty()) {
    col->addWidget(center(wrappedCenter(q(err), colDanger, kWrapPx)));
  }
  col->addWidget(pasteLink(u));
  return items;
}

// This card has no button to end the wait. It goes when a completed sign-in renders the shell,
// when a failure changes the phase, or when the user follows the paste link.
QWidget* waitingItems(ui& u) {
  QWidget* row = center(iconRow(9, {fixed(15, 15, spinner(15)),
                                    txt(QStringLiteral("Opening your browser\u2026"), colT3, 12)}));
  return vbox({row,
               center(wrappedCenter(QStringLiteral("Finish signing in there \u2014 this window "
                                                   "signs in automatically the moment you're "
                                                   "done."),
                                    colT4, kWrapPx)),
               pasteLink(u)});
}

QWidget* pasteItems(ui& u) {
  auto* items = new QWidget;
  auto* col = new QVBoxLayout(items);
  col->setContentsMargins(0, 0, 0, 0);
  // The link is shown only when the account holds one; onSignIn hands the address to the card when
  // the browser could not be opened.
  if (const std::string& url = u.account.signInURL(); !url.empty()) {
    col->addWidget(wrappedLeft2(
        QStringLiteral("Your browser didn't open automatically. Open this link to sign in:"), colT3,
        kWrapPx));
    col->addWidget(signInURLRow(url));
  }
  col->addWidget(
      wrappedLeft2(QStringLiteral("After signing in, your browser shows a code. Paste it here:"),
                   colT3, kWrapPx));

  auto* entry = new QLineEdit;
  entry->setPlaceholderText(QStringLiteral("Paste code"));
  entry->setObjectName(QStringLiteral("pasteCode"));
  markFirstFocus(entry);  // what the user does next: a code typed elsewhere would be lost
  auto* go = primaryButton(QStringLiteral("Sign in"));
  // The button and the Enter key share this. The text is read at the moment of submitting, and
  // onPasteSignIn trims it and ignores an empty one. The raw pointer to the field holds because
  // the field and the button sit in the same row and go together.
  auto submit = [&u, entry] { onPasteSignIn(u, entry->text().toStdString()); };
  QObject::connect(go, &QPushButton::clicked, submit);
  QObject::connect(entry, &QLineEdit::returnPressed, submit);
  auto* row = new QWidget;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  // The field takes the spare width; the button keeps its natural one.
  rowLayout->addWidget(entry, 1);
  rowLayout->addWidget(go, 0);
  col->addWidget(row);
  col->addWidget(center(signInFallbtn(QStringLiteral("\u2190 Back to Google sign-in"),
                                      [&u] { changeCard(u, appcore::cardBack); })));
  return items;
}

}  // namespace

QWidget* googleButton(std::function<void()> onTap) {
  QWidget* row = center(iconRow(11, {svgImage(QStringLiteral(":/google.svg"), 16),
                                     txt(QStringLiteral("Continue with Google"), colT1, 13)}));
  QWidget* face = stack({roundedRect(colSurface2, colLine2, 7, 1), inset(row, 11, 11, 14, 14)});
  return newTappable(face, std::move(onTap));
}

QWidget* signInFallbtn(const QString& label, std::function<void()> onTap) {
  return newTappable(txt(label, colT3, 11.5), std::move(onTap));
}

QWidget* signInURLRow(const std::string& url) {
  const QString link = q(url);
  return vbox({wrappedLeft2(link, colOlive, kWrapPx),
               signInFallbtn(QStringLiteral("Copy link"),
                             [link] { QApplication::clipboard()->setText(link); })});
}

void refreshSignInCard(ui& u) {
  if (!u.signInCardHost) return;
  const appcore::SignInPhase phase = u.account.signInPhase();
  // A card in a new phase starts the keyboard on its first control, when the keyboard was in the
  // card; built again in the same phase, it keeps the keyboard where it was (Host).
  const QWidget* before = u.signInCardHost->child();
  // The first card has nothing before it and does not count as a new phase, so building the screen
  // moves no focus here. Going from start to paste does count; paste built again over paste does
  // not.
  const bool newPhase =
      before != nullptr && before->property(kPhaseOf) != QVariant(static_cast<int>(phase));
  // Read before setChild, which takes away the control that may hold the focus. A window without a
  // focused widget counts as the keyboard being in the card, while focus elsewhere, such as in the
  // server picker, is left where it is.
  const QWidget* focused = u.signInCardHost->window()->focusWidget();
  const bool keyboardInCard = focused == nullptr || u.signInCardHost->isAncestorOf(focused);
  QWidget* items = nullptr;
  // There is no default, so a compiler can warn about a phase added without a case; items would
  // stay null for it.
  switch (phase) {
    case appcore::SignInPhase::kWaiting:
      items = waitingItems(u);
      break;
    case appcore::SignInPhase::kPaste:
      items = pasteItems(u);
      break;
    case appcore::SignInPhase::kStart:
      items = startItems(u);
      break;
  }
  QWidget* card =
      stack({roundedRect(colSurface, colLine, 10, 1), inset(items, 20, 20, kCardPad, kCardPad)});
  // Stamped for the next refresh, which compares it with the phase of that moment.
  card->setProperty(kPhaseOf, static_cast<int>(phase));
  u.signInCardHost->setChild(card);
  if (newPhase && keyboardInCard) focusFirstControl(u.signInCardHost);
}

QWidget* signInScreen(ui& u) {
  QWidget* brand =
      vbox({center(kovraEye(30)), hbar(colAppBg, 8),
            center(txt(QStringLiteral("Kovra Relay"), colT1, 22, true)), hbar(colAppBg, 2),
            center(txt(QStringLiteral("Sign in to bring up the relay on this "
                                      "machine."),
                       colT3, 13))});
  // Has to come before the refresh, which does nothing without a host.
  u.signInCardHost = new Host;
  refreshSignInCard(u);
  QWidget* footer = center(monoTxt(q(version::buildinfo::FooterText()), colT4, 11));

  auto* column = new QWidget;
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(brand);
  col->addWidget(hbar(colAppBg, 18));
  col->addWidget(center(fixW(kCardW, u.signInCardHost)));
  // A settings file that could not be read is named where the signed-out user is looking.
  if (const auto problem = appcore::configLoadProblem()) {
    // The note sits outside the card, so it wraps at the full 360 rather than at the 316 inside
    // the padding.
    QWidget* note = wrappedCenter(q(appcore::configProblemNote(*problem)), colDanger, kCardW);
    note->setObjectName(QStringLiteral("configProblem"));
    col->addWidget(hbar(colAppBg, 12));
    col->addWidget(center(note));
  }
  col->addWidget(hbar(colAppBg, 16));
  col->addWidget(footer);

  // With one server or none there is nothing to choose and the row is left out. The list is read
  // while building, so a changed configuration shows when the screen is built again.
  if (const auto choices = appcore::configuredServers(); choices.servers.size() >= 2) {
    col->addWidget(hbar(colAppBg, 14));
    col->addWidget(center(iconRow(8, {txt(QStringLiteral("Control server"), colT3, 12),
                                      serverSelect(u, choices.servers, choices.active)})));
  }
  return center(column);
}

}  // namespace tavix::app
