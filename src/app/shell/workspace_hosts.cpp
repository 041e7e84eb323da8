#include "app/shell/workspace_hosts.h"

#include <QScrollArea>

#include "app/kit/shapes.h"
#include "app/shell/server_bar.h"

namespace tavix::app {

QWidget* relayLeftPanelBody(ui& u) { return u.relayTab->relayLeftPanelBody(); }

QWidget* meshLeftPanelBody(ui& u) {
  auto* area = new QScrollArea;
  area->setWidget(new QWidget);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  return border(nullptr, hostServerBar(u), nullptr, nullptr, area);
}

QWidget* meshNodeTable(ui&) { return new QWidget; }

}  // namespace tavix::app
