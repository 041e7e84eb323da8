#include "app/relay/relay_tab.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/elided_label.h"
#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/relay/action_button.h"
#include "app/relay/console_view.h"
#include "app/run_on_ui.h"
#include "app/shell/popup.h"
#include "app/shell/signed_in_shell.h"
#include "app/ui.h"
#include "appcore/endpoint_templates.h"
#include "appcore/relay_status.h"
#include "appcore/text_kit.h"

namespace tavix::app {
namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A palette name ("colGreen") or "#rrggbb".
QColor colorNamed(std::string_view name) {
  if (name.starts_with("#")) return QColor(q(name));
  return paletteColor(name).value_or(colT3);
}

// A card: `inner` padded (top, bottom, left, right) over a colSurface rounded rectangle.
QWidget* card(QWidget* inner, int tb, int lr) {
  return stack({roundedRect(colSurface, colLine, 10, 1), inset(inner, tb, tb, lr, lr)});
}

// Each word's first letter upper-cased ("provisioned" -> "Provisioned").
QString titleWords(const std::string& s) {
  QString out = q(s);
  bool start = true;
  for (QChar& c : out) {
    if (start) c = c.toUpper();
    start = c == ' ';
  }
  return out;
}

QString shownName(const serverapi::Deployment& d) { return q(d.Name.empty() ? d.ID : d.Name); }

// The width a card of the column has, in pixels: a column card's less the scroll bar, which
// shows beside the cards once the column is taller than the pane.
int cardWidth() {
  return columnCardWidth() - QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

}  // namespace

RelayTab::RelayTab(ui& u, appcore::SessionTimings timings,
                   std::function<void(appcore::SessionHooks&)> adjustHooks)
    : u_(u),
      droneCard_(u.relay, {[this] { refreshRelayLeft(); }, [this] { refreshStatusPanel(); }}) {
  appcore::SessionHooks h;
  h.post = [](std::function<void()> fn) { RunOnUI(std::move(fn)); };
  h.getState = [this] { return u_.relay.relayState(); };
  h.setState = [this](appcore::RelayState s) { setState(s); };
  h.detailChanged = [this] { refreshRelayLeft(); };
  h.runSettings = [this] { return appcore::RunSettings{u_.relay.role(), u_.relay.drone().link()}; };
  h.stopMeshForward = [this] {
    if (hooks.stopMeshForward) hooks.stopMeshForward();
  };
  h.startMeshForward = [this] {
    if (hooks.startMeshForward) hooks.startMeshForward();
  };
  h.meshGatewayConnected = [this] {
    return hooks.meshGatewayConnected && hooks.meshGatewayConnected();
  };
  h.setMeshCloudUp = [this](bool up) { u_.meshGateway->meshCloudUp().store(up); };
  h.refreshMeshGateway = [this] {
    if (hooks.refreshMeshGateway) hooks.refreshMeshGateway();
  };
  h.serverCallEnded = [this](const appcore::ServerCall& call) {
    if (hooks.serverCallEnded) hooks.serverCallEnded(call);
  };
  if (adjustHooks) adjustHooks(h);
  session_ = std::make_unique<appcore::SessionController>(
      std::move(h), u.relay.proxyLiveness(), u.meshGateway->meshObsCh(), u.meshGateway->meshLocCh(),
      u.relay.livenessVerdict(), u.relay.sinkStat(), std::move(timings));
  uptimeTick_.setInterval(1000);
  uptimeTick_.setTimerType(Qt::PreciseTimer);  // a coarse timer would skip or repeat a second
  QObject::connect(&uptimeTick_, &QTimer::timeout, [this] { tickUptime(); });
}

RelayTab::~RelayTab() = default;

// ---- Session

void RelayTab::onStartRelay() {
  std::optional<std::string> dep;
  if (const auto* d = u_.account.selectedDeployment()) dep = d->ID;
  session_->onStartRelay(dep, u_.account.server());
}

void RelayTab::onStopRelay() { session_->onStopRelay(); }

void RelayTab::setState(appcore::RelayState s) {
  const bool wasLive = u_.relay.live();
  u_.relay.setRelayState(s);
  refreshRelayLeft();
  if (u_.roleStripHost && u_.tabKey == appcore::TabKey::kRelay && hooks.roleStrip) {
    u_.roleStripHost->setChild(hooks.roleStrip());
  }
  // The console's title carries the live mark.
  if (wasLive != u_.relay.live()) refreshConsolePanel(u_);
  if (hooks.stateChanged) hooks.stateChanged();
}

// ---- Column

QWidget* RelayTab::relayLeftPanelBody() {
  u_.roleStripHost = new Host(hooks.roleStrip ? hooks.roleStrip() : nullptr);
  u_.relayLeftHost = new Host;
  refreshRelayLeft();
  auto* scroll = new QScrollArea;
  scroll->setWidget(u_.relayLeftHost);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return border(vbox({u_.roleStripHost, hairline()}), hooks.serverBar ? hooks.serverBar() : nullptr,
                nullptr, nullptr, scroll);
}

QWidget* RelayTab::relayColumn() {
  u_.statusHost = new Host(statusPanel());
  QWidget* body = tightColumn(13, {deploymentSelect(), u_.statusHost, pathStrip(), relayConfig()});
  return inset(body, 16, 16, kColumnSideInset, kColumnSideInset);
}

void RelayTab::refreshRelayLeft() {
  if (u_.relayLeftHost) u_.relayLeftHost->setChild(relayColumn());
}

void RelayTab::refreshStatusPanel() {
  if (u_.statusHost) u_.statusHost->setChild(statusPanel());
}

QWidget* RelayTab::refreshBtn() {
  auto* bg = new fillRect(colTransparent, 5);
  auto* btn = newTappable(fixed(22, 22, stack({bg, center(glyph("refresh", colT3, 13))})), {});
  btn->setAccessibleName(QStringLiteral("Refresh deployments"));
  btn->onTap = [this, bg = QPointer<fillRect>(bg)] {
    bg->setFill(colSurface2);
    QTimer::singleShot(160, [bg] {
      RunOnUI([bg] {
        if (bg) bg->setFill(colTransparent);
      });
    });
    if (hooks.fetchDeployments) hooks.fetchDeployments();
  };
  return btn;
}

QWidget* RelayTab::deploymentSelect() {
  const auto& deps = u_.account.deployments();
  const bool chosen = u_.account.selectedDeployment() != nullptr;
  QString text;
  QString id;
  if (chosen) {
    const auto& d = *u_.account.selectedDeployment();
    text = shownName(d);
    id = q(appcore::shortDep(d.ID));
  } else {
    text = deps.empty() ? QStringLiteral("No deployments — refresh")
                        : QStringLiteral("Select a deployment");
  }
  QWidget* heading =
      border(nullptr, nullptr, eyebrow("Choose deployment", colT3), refreshBtn(), nullptr);
  // A long name gives way to the id and the chevron, which are always shown whole.
  QWidget* right =
      iconRow(7, {chosen ? monoTxt(id, colT3, 11) : nullptr, glyph("chevron", colT3, 14)});
  QWidget* choice = stack({roundedRect(colInput, colLine2, 7, 1),
                           inset(border(nullptr, nullptr, center(dotWithRing(colSage, 8)), right,
                                        elidedTxt(text, colT1, 13, true)),
                                 10, 10, 12, 12)});
  auto* chooser = newTappable(choice, {});
  chooser->setObjectName(QStringLiteral("deploymentChoice"));
  chooser->onTap = [this, chooser] { openDeploymentMenu(chooser); };
  return card(vbox({heading, chooser}), 15, 17);
}

void RelayTab::openDeploymentMenu(const QWidget* anchor) {
  if (u_.account.deployments().empty()) {
    if (hooks.fetchDeployments) hooks.fetchDeployments();
    return;
  }
  if (anchor == nullptr && u_.win != nullptr) {
    for (const QWidget* c : u_.win->findChildren<QWidget*>(QStringLiteral("deploymentChoice"))) {
      if (c->isVisible()) anchor = c;
    }
  }
  QWidget* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(static_cast<int>(*themeSize("padding")));
  for (size_t i = 0; i < u_.account.deployments().size(); ++i) {
    const auto& d = u_.account.deployments()[i];
    const bool selected = static_cast<int>(i) == u_.account.selectedDep();
    QWidget* names = vbox({txt(shownName(d), colT1, 12.5), txt(titleWords(d.Status), colT3, 10.5)});
    QWidget* row = border(nullptr, nullptr, hbox({dotWithRing(colSage, 8), names}),
                          monoTxt(q(appcore::shortDep(d.ID)), colT3, 10.5), nullptr);
    QWidget* face =
        stack({roundedRect(selected ? withAlpha(colOlive, 32) : colSurface2, colTransparent, 0, 0),
               inset(row, 8, 8, 12, 12)});
    const int index = static_cast<int>(i);
    tappable* choice = newTappable(face, [this, index] {
      hidePopup(u_);
      if (hooks.selectDeployment) {
        hooks.selectDeployment(index);
      } else {
        u_.account.select(index);
        refreshRelayLeft();
      }
    });
    if (selected) markFirstFocus(choice);  // the menu opens on it
    rows->addWidget(choice);
    rows->addWidget(hbar(colLine, 1));
  }
  showPopupUnder(u_, menuFrame(list), anchor);
}

QWidget* RelayTab::actionButton() {
  const std::string state = u_.relay.relayStateWord();
  auto view = appcore::statusView({state, u_.relay.droneCfgValid(), {}, {}, 0, nullptr, {}});
  if (view.blocked) return actionBtnBlocked(q(view.actionLabel), view.actionIcon);
  std::function<void()> tap;
  switch (view.action) {
    case appcore::RelayAction::kStart:
      tap = [this] { onStartRelay(); };
      break;
    case appcore::RelayAction::kStop:
      tap = [this] { onStopRelay(); };
      break;
    case appcore::RelayAction::kSignIn:
      tap = [this] {
        if (hooks.signIn) hooks.signIn();
      };
      break;
  }
  return actionBtn(q(view.actionLabel), view.actionKind, view.actionIcon, std::move(tap));
}

appcore::StatusView RelayTab::statusNow() const {
  auto verdict = u_.relay.livenessVerdict().load();
  return appcore::statusView({u_.relay.relayStateWord(),
                              u_.relay.droneCfgValid(),
                              session_->relayStart(),
                              session_->uptimeNow(),
                              session_->relayRTT(),
                              verdict.get(),
                              {session_->cloudUp(), session_->peerUp(), session_->cloudWasUp()}});
}

void RelayTab::tickUptime() {
  if (!appcore::uptimeShown(u_.relay.relayState(), session_->relayStart())) {
    uptimeTick_.stop();
    return;
  }
  const QString text = q(statusNow().sub);
  if (text == shownSub_) return;
  // Only the line changes: rebuilding the card every second would swallow a click on its button.
  QLabel* sub =
      u_.statusHost ? u_.statusHost->findChild<QLabel*>(QStringLiteral("statusSub")) : nullptr;
  if (sub != nullptr && QFontMetricsF(sub->font()).horizontalAdvance(text) <= sub->width()) {
    sub->setText(text);
    shownSub_ = text;
    return;
  }
  // A wrapped detail gave way to the run time (a verdict without a detail rebuilds nothing), or
  // the line no longer fits: the card is built again.
  refreshStatusPanel();
}

QWidget* RelayTab::statusPanel() {
  const appcore::RelayState state = u_.relay.relayState();
  const auto view = statusNow();
  const QColor color = stateColor(view.colorOf);
  QWidget* ring = dotWithRing(color, 20);
  ring->setObjectName(QStringLiteral("statusDot"));
  QWidget* dot = center(ring);
  QWidget* button = center(actionButton());
  // The detail (a relay error can be long) wraps within the room the dot and the button leave:
  // the card less its insets, the accent bar, the text's own inset and the gaps between.
  const int gap = qRound(kitPx(*themeSize("padding")));
  const int room = cardWidth() - kitPxCeil(3 + 15 + 15 + 8 + 8) - 3 * gap -
                   dot->minimumSizeHint().width() - button->minimumSizeHint().width();
  // A state without a detail shows its word alone, centred against the dot and the button
  // rather than above an empty line.
  QWidget* sub = nullptr;
  shownSub_ = q(view.sub);
  if (!view.sub.empty()) {
    sub = wrappedIn(kitFont(12.5), q(view.sub), colT2, std::max(1, room) / kitScale(),
                    Qt::AlignLeading);
    // One line is the run time, which tickUptime moves in place.
    if (const QList<QLabel*> lines = sub->findChildren<QLabel*>(); lines.size() == 1) {
      lines.front()->setObjectName(QStringLiteral("statusSub"));
    }
  }
  if (appcore::uptimeShown(state, session_->relayStart()) && !uptimeTick_.isActive()) {
    uptimeTick_.start();
  }
  QWidget* texts = inset(
      tightColumn(3, {txt(q(view.word), view.wordInStateColor ? color : colT1, 17, true), sub}), 2,
      2, 8, 8);
  texts->setObjectName("statusTexts");
  QWidget* row = border(nullptr, nullptr, dot, button, texts);
  row->layout()->setAlignment(texts, Qt::AlignLeading | Qt::AlignVCenter);
  QWidget* body =
      border(nullptr, nullptr, vbar(withAlpha(color, 204), 3), nullptr, inset(row, 13, 13, 15, 15));
  return stack({roundedRect(colSurface, colLine, 10, 1), body});
}

QWidget* RelayTab::pathStrip() {
  const auto view =
      appcore::pathView(u_.relay.relayState(), u_.relay.role(),
                        {session_->cloudUp(), session_->peerUp(), session_->cloudWasUp()});
  static constexpr std::string_view kIcons[] = {"drone", "relay", "monitor"};
  static constexpr const char* kLabels[] = {"FIELD", "CLOUD", "COMMAND"};
  auto* strip = new QWidget;
  auto* layout = new pathLayout(strip);
  for (int i = 0; i < 3; ++i) {
    const auto style = appcore::nodeStyle(view.nodes[static_cast<size_t>(i)]);
    const QColor ink = colorNamed(style.ink);
    QWidget* box =
        fixed(34, 34,
              stack({roundedRect(colorNamed(style.fill), colorNamed(style.outline), 9, 1),
                     center(glyph(kIcons[i], ink, 18))}));
    layout->addWidget(fixW(58, vbox({center(box), center(txt(kLabels[i], ink, 9.5))})));
    if (i < 2) {
      const QColor c = colorNamed(appcore::linkColor(view.links[static_cast<size_t>(i)]));
      layout->addWidget(vbox({spacer(), hbar(c, 2), spacer(), hbar(colSurface, 16)}));
    }
  }
  const QColor captionColor = colorNamed(view.captionColor);
  QWidget* caption = iconRow(7, {dot(captionColor, 7), txt(q(view.caption), captionColor, 11.5)});
  return card(vbox({eyebrow("Connection status", colT3), hbar(colSurface, 8), strip, caption}), 15,
              17);
}

QWidget* RelayTab::relayConfig() {
  return u_.relay.role() == appcore::Role::kProxy ? droneCard_.build() : gcsCard();
}

QWidget* RelayTab::gcsCard() {
  QWidget* heading = border(
      nullptr, nullptr,
      iconRow(8, {glyph("monitor", colT3, 13), txt("CONFIGURATION FOR YOUR GCS:", colT3, 10.5)}),
      center(
          newTappable(txt("Learn how →", colOlive, 10.5), [] { openDocs(kDocsGettingStarted); })),
      nullptr);
  auto field = [](const char* caption, const char* value) {
    QWidget* inner = tightColumn(
        4, {txt(QString::fromUtf8(caption).toUpper(), colT3, 10.5), monoTxt(value, colT1, 12)});
    return stack({roundedRect(colInput, colLine2, 7, 1), inset(inner, 9, 9, 11, 11)});
  };
  QWidget* fields =
      vbox({field("Point your GCS MAVLink to:", appcore::kClientMavlinkListen), hbar(colSurface, 9),
            field("Point your GCS RTSP to:", appcore::kClientRTSPListen)});
  return card(vbox({heading, hbar(colSurface, 10), fields}), 16, 18);
}

QWidget* relayColumn(ui& u) { return u.relayTab->relayColumn(); }

void refreshRelayLeft(ui& u) { u.relayTab->refreshRelayLeft(); }

}  // namespace tavix::app
