/*
 * Builds the two places where this machine's role is picked: the full setup screen and the strip
 * of two cards. Setup keeps the pick in a local value and applies nothing until Continue, which
 * sets the role, saves it and calls render() to move on. A tap on the strip goes straight to
 * commitRole(), which applies and saves the role and then rebuilds the strip. Strip cards read the
 * committed role from u.relay, while setup cards are told by their caller whether they are on. A
 * live run blocks changes made through the strip.
 */
#include "app/shell/role_screens.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/relay/relay_tab.h"
#include "app/shell/render.h"
#include "app/shell/shell_widgets.h"
#include "app/shell/workspace_hosts.h"
#include "appcore/role_file.h"
#include "appcore/role_info.h"
#include "appcore/role_line.h"

namespace tavix::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The setup screen's column: the role cards and Continue, and the texts above and below them.
constexpr double kCardsW = 480;
constexpr double kIntroW = 420;

// A role card of the strip.
QWidget* stripCard(ui& u, appcore::Role role) {
  const appcore::roleInfo info = appcore::roleInfoFor(role);
  const bool active = role == u.relay.role();
  const QColor fill = active ? withAlpha(colOlive, 31) : colInput;
  const QColor stroke = active ? colOlive : colLine2;
  const QColor boxFill = active ? withAlpha(colOlive, 41) : colSurface2;
  const QColor icon = active ? colOlive : colT3;
  const QColor title = active ? colT1 : colT2;

  QWidget* iconBox = fixed(
      34, 34, stack({roundedRect(boxFill, stroke, 8, 1), center(glyph(info.icon, icon, 18))}));
  QWidget* texts = tightColumn(2, {wrappedTitle(q(info.title), title, 140),
                                   wrappedText(q(info.machine), colT3, 140, Qt::AlignLeading)});
  QWidget* card = stack(
      {roundedRect(fill, stroke, 7, 1.5), inset(iconRow(11, {iconBox, texts}), 11, 11, 12, 12)});
  if (active) {
    QWidget* badge =
        fixed(18, 18, stack({dot(colOlive, 18), center(glyph("check", colDarkInk, 11))}));
    auto* corner = new QWidget;
    auto* layout = new QGridLayout(corner);
    // Left, top, right, bottom: the badge sits 9 pixels in from the card's top and right edges.
    layout->setContentsMargins(0, 9, 9, 0);
    layout->addWidget(badge, 0, 0, Qt::AlignTop | Qt::AlignRight);
    // This widget lies over the card just to hold the badge, so mouse events must pass through it
    // to what is beneath.
    corner->setAttribute(Qt::WA_TransparentForMouseEvents);
    card = stack({card, corner});
  }
  if (roleLive(u)) return card;
  // The active card gets a handler too; commitRole() returns early when the role is unchanged. The
  // ui record is captured by reference and must outlive the card.
  return newTappable(card, [&u, role] { commitRole(u, role); });
}

// A role card of the setup screen.
QWidget* setupCard(appcore::Role role, bool on, std::function<void()> onTap) {
  const appcore::roleInfo info = appcore::roleInfoFor(role);
  const QColor fill = on ? withAlpha(colOlive, 31) : colInput;
  const QColor stroke = on ? colOlive : colLine;
  const QColor icon = on ? colOlive : colT2;

  QWidget* iconBox =
      fixed(42, 42,
            stack({roundedRect(colSurface2, colLine2, 9, 1), center(glyph(info.icon, icon, 22))}));
  QWidget* texts =
      vbox({txt(q(info.title), colT1, 16, true), txt(q(info.machine).toUpper(), colOlive, 10),
            hbar(colTransparent, 3), wrappedText(q(info.desc), colT2, 330, Qt::AlignLeading)});
  // Both forms are 22 units square, so the row keeps its layout when the choice moves. The empty
  // ring's radius of 11 is half of that, which makes it a circle.
  QWidget* pick =
      on ? fixed(22, 22, stack({dot(colOlive, 22), center(glyph("check", colDarkInk, 12))}))
         : fixed(22, 22, roundedRect(colTransparent, colLine2, 11, 1.5));
  QWidget* row = border(nullptr, nullptr, iconBox, pick, inset(texts, 0, 0, 14, 0));
  const int pad = 6;
  QWidget* card = stack({roundedRect(fill, stroke, 10, 1.5), inset(row, pad, pad, pad, pad)});
  return newTappable(card, std::move(onTap));
}

}  // namespace

bool roleLive(const ui& u) { return u.relay.live(); }

// A snapshot: the role and the live state are read once, while building, so a change in either
// shows only after the strip is built again.
QWidget* roleStrip(ui& u) {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(6);
  layout->addWidget(stripCard(u, appcore::Role::kClient), 0, 0);
  layout->addWidget(stripCard(u, appcore::Role::kProxy), 0, 1);
  // While a run is live the cards take no tap; the line says why rather than ignoring it.
  QLabel* locked = nullptr;
  if (roleLive(u)) {
    locked = txt(QString::fromUtf8(kStopToChangeRole), colAmber, 10.5);
    locked->setObjectName(QStringLiteral("roleLocked"));
  }
  QWidget* body = tightColumn(9, {eyebrow(QStringLiteral("This machine is"), colT4), grid, locked});
  return stack(
      {roundedRect(QColor(21, 21, 27), colTransparent, 0, 0), inset(body, 13, 13, 16, 16)});
}

void commitRole(ui& u, appcore::Role role) {
  // Live is checked again here because a run may have started after the tappable cards were built.
  // Choosing the current role saves and rebuilds nothing.
  if (roleLive(u) || role == u.relay.role()) return;
  u.relay.setRole(role);
  (void)appcore::saveRole(appcore::roleText(role));
  refreshRelayLeft(u);
  // Has to follow setRole(), since stripCard() reads the role back to decide which card is marked.
  if (u.roleStripHost) u.roleStripHost->setChild(roleStrip(u));
}

QWidget* setupScreen(ui& u) {
  // The choice lives as long as the screen: the card host is rebuilt from it on every tap.
  auto sel = std::make_shared<appcore::Role>(appcore::Role::kClient);
  auto* cards = new Host;
  // Held through a shared pointer so that the function can capture itself: a tap on a card it
  // built has to run it again.
  auto fill = std::make_shared<std::function<void()>>();
  *fill = [cards, sel, fill] {
    // Makes the tap handler for one role. Tapping the Proxy card stores kProxy in sel and runs the
    // filler, which builds the Client card with on false and the Proxy card with on true.
    auto pick = [cards, sel, fill](appcore::Role role) {
      return [sel, fill, role] {
        *sel = role;
        (*fill)();
      };
    };
    using appcore::Role;
    cards->setChild(vbox({setupCard(Role::kClient, *sel == Role::kClient, pick(Role::kClient)),
                          setupCard(Role::kProxy, *sel == Role::kProxy, pick(Role::kProxy))}));
  };
  (*fill)();
  // The card host owns the filler through the cards it builds; break the cycle with the host.
  QObject::connect(cards, &QObject::destroyed, [fill] { *fill = nullptr; });

  auto* intro = new QLabel(QStringLiteral(
      "Kovra Relay runs differently depending on where it sits relative to the drone. Pick once "
      "\u2014 we'll remember it for this computer."));
  intro->setWordWrap(true);
  intro->setAlignment(Qt::AlignCenter);
  // The cards, Continue and the texts share one column width, all at the kit scale.
  const int introW = kitPxCeil(kIntroW);
  intro->setFixedWidth(introW);
  // A wrapped label's height depends on its width, so it is computed from the width just fixed.
  // Changing the text or font later means computing it again.
  intro->setFixedHeight(intro->heightForWidth(introW));

  auto* next = primaryButton(QStringLiteral("Continue"));
  next->setObjectName(QStringLiteral("setupContinue"));
  next->setDefault(true);
  next->setFixedWidth(kitPxCeil(kCardsW));
  // With no card tapped, sel still holds kClient, so Continue commits Client. The role must be set
  // before render(), which chooses the screen from it. The lambda shares ownership of sel, keeping
  // the choice alive as long as the connection.
  QObject::connect(next, &QPushButton::clicked, [&u, sel] {
    u.relay.setRole(*sel);
    (void)appcore::saveRole(appcore::roleText(*sel));
    (void)appcore::logRoleLine(u.relay);  // the start-up line that waited for the role
    render(u);
  });

  auto* title = txt(QStringLiteral("SET UP THIS MACHINE"), colOlive, 10.5, true);
  auto* question = txt(QStringLiteral("Where is this machine?"), colT1, 24, true);
  QWidget* column =
      vbox({center(title), center(question), center(intro), hbar(colAppBg, 8),
            center(fixW(kCardsW, cards)), center(next), hbar(colAppBg, 4),
            center(wrappedCenter(QStringLiteral("Most operators on a laptop are a Client. You "
                                                "can change this from the header \u2014 it's "
                                                "rarely needed."),
                                 colT4, kIntroW))});
  return center(column);
}

}  // namespace tavix::app
