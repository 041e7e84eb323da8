/*
 * Builds the widgets that show who is signed in and let them sign out or switch organisation.
 * accountBlock takes a snapshot of u.account, so a change shows only once refreshAccountBlock puts
 * a newly built block in the host. With two or more organisations the block includes orgSwitcher,
 * whose tap opens the menu made by orgMenuContent; choosing a row there hides the popup and then
 * passes the id to onSwitchOrg.
 */
#include "app/shell/account_block.h"

#include <QMainWindow>

#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/shell/account_tasks.h"
#include "app/shell/popup.h"
#include "app/shell/signin_actions.h"
#include "appcore/account_flow.h"
#include "appcore/names.h"

namespace tavix::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr double kOrgMenuW = 280;

}  // namespace

QWidget* avatar(const QString& initials, bool anonymous) {
  // The anonymous form ignores initials. In both forms a radius of 12, half the 24 side, makes the
  // square a circle.
  if (anonymous) {
    return fixed(
        24, 24,
        stack({roundedRect(colSurface2, colLine2, 12, 1), center(glyph("user", colT3, 13))}));
  }
  return fixed(24, 24,
               stack({roundedRect(QColor(36, 50, 54), colLine2, 12, 1),
                      center(txt(initials, colSage, 10.5, true))}));
}

QWidget* accountBlock(ui& u) {
  const appcore::Account& a = u.account;
  if (!a.signedIn()) {
    return iconRow(9, {avatar(QString(), true), txt(QStringLiteral("Not signed in"), colT3, 12.5)});
  }
  // Without a user name, one derived from the email stands in, both as the label and as the source
  // of the initials.
  const std::string name =
      a.userName().empty() ? appcore::nameFromEmail(a.userEmail()) : a.userName();
  auto* column = new QWidget;
  auto* layout = new tightVBox(2, column);
  layout->addWidget(txt(q(name), colT1, 12.5));
  if (a.orgs().size() > 1) layout->addWidget(orgSwitcher(u));
  // The handler holds u by reference, so u must outlive the widget.
  auto* signOut = newTappable(txt(QStringLiteral("Sign out"), colT3, 11), [&u] { onSignOut(u); });
  signOut->setObjectName(QStringLiteral("signOut"));
  layout->addWidget(signOut);
  return iconRow(9, {avatar(q(appcore::initialsOfName(name)), false), column});
}

void refreshAccountBlock(ui& u) {
  // Does nothing while there is no host to fill.
  if (u.accountHost) u.accountHost->setChild(accountBlock(u));
}

QWidget* orgSwitcher(ui& u) {
  const std::string active = appcore::currentActiveOrg();
  QString label = QStringLiteral("Switch org");
  for (const auto& o : u.account.orgs()) {
    // An empty active id matches no organisation, even one whose own ID is empty; the label then
    // stays "Switch org", as it does for an id not in the list.
    if (!active.empty() && o.ID == active) {
      label = q(o.Name);
      break;
    }
  }
  auto* row = newTappable(iconRow(5, {txt(label, colT3, 11), glyph("chevron", colT4, 10)}), {});
  row->setObjectName(QStringLiteral("orgSwitcher"));
  // Set after construction because the handler needs row itself, as the popup's anchor.
  row->onTap = [&u, row] { openOrgMenu(u, row); };
  return row;
}

void openOrgMenu(ui& u, const QWidget* anchor) {
  if (u.account.orgs().empty()) return;
  // A caller with no anchor gets the visible switcher, found by its object name; if several are
  // visible the last one found wins, and if none is, the anchor stays null.
  if (anchor == nullptr && u.win != nullptr) {
    for (const QWidget* c : u.win->findChildren<QWidget*>(QStringLiteral("orgSwitcher"))) {
      if (c->isVisible()) anchor = c;
    }
  }
  // The switcher shows only the active organisation's name; the menu keeps the width its rows
  // are designed for when the switcher is narrower.
  showPopupUnder(u, orgMenuContent(u), anchor, kOrgMenuW);
}

QWidget* orgMenuContent(ui& u) {
  const std::string active = appcore::currentActiveOrg();
  auto* rows = new QWidget;
  auto* layout = new tightVBox(0, rows);
  for (const auto& o : u.account.orgs()) {
    const bool isActive = !active.empty() && o.ID == active;
    QWidget* texts = tightColumn(
        2, {txt(q(o.Name), colT1, 12.5), txt(q(appcore::tierLabel(o.Tier)), colT3, 10.5)});
    QWidget* face =
        stack({roundedRect(isActive ? withAlpha(colOlive, 32) : colSurface2, colTransparent, 0, 0),
               inset(texts, 8, 8, 12, 12)});
    // Copied by value: the tap comes after this loop, when the reference o is gone and the
    // account's list may have changed.
    const std::string id = o.ID;
    tappable* row = newTappable(face, [&u, id] {
      hidePopup(u);
      onSwitchOrg(u, id);
    });
    if (isActive) markFirstFocus(row);  // the menu opens on it
    layout->addWidget(row);
    layout->addWidget(hairline());
  }
  return menuFrame(rows);
}

}  // namespace tavix::app
