#include "app/shell/workspace_hosts.h"

#include <QScrollArea>

#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/shell/role_screens.h"
#include "app/shell/server_bar.h"

namespace tavix::app {
namespace {

QWidget* scrolled(QWidget* content) {
  auto* area = new QScrollArea;
  area->setWidget(content);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

}  // namespace

QWidget* relayLeftPanelBody(ui& u) {
  u.roleStripHost = new Host(roleStrip(u));
  u.relayLeftHost = new Host;
  refreshRelayLeft(u);
  QWidget* top = vbox({u.roleStripHost, hairline()});
  return border(top, hostServerBar(u), nullptr, nullptr, scrolled(u.relayLeftHost));
}

QWidget* relayColumn(ui&) { return inset(tightColumn(13, {}), 16, 16, 18, 18); }

void refreshRelayLeft(ui& u) {
  if (u.relayLeftHost) u.relayLeftHost->setChild(relayColumn(u));
}

void refreshConsolePanel(ui& u) {
  if (!u.consoleHost) return;
  u.consoleHost->setChild(new QWidget);
}

QWidget* meshLeftPanelBody(ui& u) {
  return border(nullptr, hostServerBar(u), nullptr, nullptr, scrolled(new QWidget));
}

QWidget* meshNodeTable(ui&) { return new QWidget; }

QWidget* simColumn(ui&) { return new QWidget; }

}  // namespace tavix::app
