/*
 * Builds the control-server row from the account and the configured servers, and carries out a
 * server switch. The row is replaced rather than updated: a probe report, an ended request or a
 * refused switch leads to refreshServerBar, which puts a newly built row into the host that
 * hostServerBar stored in the ui record. A switch that goes through redraws by render instead.
 * Probe reports carry a generation number and reach the widgets only through RunOnUI.
 */
#include "app/shell/server_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include "app/kit/controls.h"
#include "app/kit/elided_label.h"
#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/run_on_ui.h"
#include "app/shell/account_tasks.h"
#include "app/shell/render.h"
#include "app/shell/role_screens.h"
#include "app/shell/signin_actions.h"
#include "appcore/account_flow.h"
#include "appcore/names.h"

namespace tavix::app {
namespace {

QColor toneColor(appcore::Tone t) {
  switch (t) {
    case appcore::Tone::kT3:
      return colT3;
    case appcore::Tone::kT4:
      return colT4;
    case appcore::Tone::kDanger:
      return colDanger;
    case appcore::Tone::kGreen:
      return colGreen;
    case appcore::Tone::kAmber:
      return colAmber;
  }
  // Reached by a value that no case lists, so every path returns a colour.
  return colT3;
}

// The probe's reports, applied on the GUI thread while their generation is current.
appcore::ServerProbe::Hooks probeHooks(ui& u) {
  appcore::ServerProbe::Hooks hooks;
  hooks.onState = [&u](uint64_t gen, appcore::ConnStatus state, std::chrono::nanoseconds rtt,
                       base::Clock::time_point sent) {
    RunOnUI([&u, gen, state, rtt, sent] {
      // Checked inside the posted task, not before posting: the probe may be replaced while its
      // report waits in the queue, and the late result would then be shown for the new one.
      if (!u.account.probeCurrent(gen)) return;
      if (u.account.probeReported(state, rtt, sent, [&u] { return probeHooks(u); })) {
        refreshServerBar(u);
      }
      // Answering again (after a refresh or an outage): what failed meanwhile is loaded now.
      if (state == appcore::ConnStatus::kConnected) refetchAfterAnswer(u);
    });
  };
  hooks.onReauth = [&u](uint64_t gen) { RunOnUI([&u, gen] { surfaceReauth(u, gen); }); };
  return hooks;
}

}  // namespace

QWidget* serverSelect(ui& u, const std::vector<cliconfig::ServerEntry>& servers,
                      const std::string& active) {
  auto* select = comboBox();
  select->setObjectName(QStringLiteral("serverSelect"));
  select->setPlaceholderText(QStringLiteral("(Select one)"));
  int current = -1;
  {
    const QSignalBlocker quiet(select);
    for (size_t i = 0; i < servers.size(); ++i) {
      select->addItem(QString::fromStdString(servers[i].Name));
      // With duplicate names the first match wins: for a, b, b and active b, current is 1. With no
      // match it stays -1 and the placeholder shows.
      if (servers[i].Name == active && current < 0) current = static_cast<int>(i);
    }
    select->setCurrentIndex(current);
  }
  // The signal also comes when the user picks the row already shown, hence the test against
  // active, which is a copy from when the picker was built.
  QObject::connect(select, &QComboBox::activated, select, [&u, select, active](int index) {
    const std::string name = select->itemText(index).toStdString();
    if (name.empty() || name == active) return;
    onSwitchServer(u, name);
  });
  return select;
}

QWidget* serverBar(ui& u) {
  const appcore::Account& a = u.account;
  const auto status = appcore::serverStatus(a.signedIn(), a.connState(), a.connRTT());
  // With no or one entry there is nothing to switch to, so the host name is plain text; from two
  // on it becomes the picker.
  const appcore::ServerChoices choices = appcore::configuredServers();

  auto* statusText = txt(QString::fromStdString(status.text), toneColor(status.textTone), 12);
  statusText->setObjectName(QStringLiteral("serverStatus"));
  QWidget* left = iconRow(10, {fixed(8, 8, dot(toneColor(status.dotTone), 8)),
                               txt(QStringLiteral("Control server"), colT3, 12)});
  // A long host name gives way to the status beside it (cut with "…", whole in its tooltip).
  QWidget* identity =
      choices.servers.size() < 2
          ? elidedTxt(QString::fromStdString(appcore::hostOnly(a.server())), colT1, 12, false, true)
          : serverSelect(u, choices.servers, choices.active);
  auto* centre = new QWidget;
  auto* line = new QHBoxLayout(centre);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(qRound(kitPx(10)));
  line->addWidget(identity);
  line->addWidget(statusText);
  // Takes the spare width, so the status stays beside the name.
  line->addStretch(1);
  QWidget* row = border(nullptr, nullptr, left, nullptr, centre);
  return stack({roundedRect(QColor(14, 14, 19), colTransparent, 0, 0),
                vbox({hairline(), inset(row, 9, 9, 16, 16)})});
}

QWidget* hostServerBar(ui& u) {
  auto* host = new Host(serverBar(u));
  u.serverBarHost = host;
  return host;
}

void refreshServerBar(ui& u) {
  // Does nothing until a bar has been hosted.
  if (u.serverBarHost) u.serverBarHost->setChild(serverBar(u));
}

void onSwitchServer(ui& u, const std::string& name) {
  if (name.empty()) return;
  if (!u.account.switchServer(name, roleLive(u), std::chrono::system_clock::now())) {
    refreshServerBar(u);  // the picker shows the active server again
    return;
  }
  // Read after switchServer, so the sign-in state the switch left decides the branch. The relay
  // state is set before render, which picks the screen by it.
  if (u.account.signedIn()) {
    u.relay.setRelayState(appcore::RelayState::kIdle);
    render(u);
    startAccountTasks(u);
  } else {
    u.relay.setRelayState(appcore::RelayState::kSignedOut);
    render(u);
  }
}

void probeActiveServer(ui& u) {
  u.account.startProbe([&u] { return probeHooks(u); });
}

void serverCallEnded(ui& u, const appcore::ServerCall& call) {
  if (u.account.serverCallEnded(call, [&u] { return probeHooks(u); })) refreshServerBar(u);
}

}  // namespace tavix::app
