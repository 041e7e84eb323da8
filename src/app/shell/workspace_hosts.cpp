#include "app/shell/workspace_hosts.h"

#include <QScrollArea>

#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/relay/relay_tab.h"
#include "app/shell/account_tasks.h"
#include "app/shell/role_screens.h"
#include "app/shell/server_bar.h"
#include "app/shell/signin_actions.h"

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
  // The relay column is the relay tab's; the shell gives it the parts that belong to other screens.
  RelayShellHooks& hooks = u.relayTab->hooks;
  hooks.roleStrip = [&u] { return roleStrip(u); };
  hooks.serverBar = [&u] { return hostServerBar(u); };
  hooks.fetchDeployments = [&u] { fetchDeployments(u); };
  hooks.selectDeployment = [&u](int index) { selectDeployment(u, index); };
  hooks.signIn = [&u] { onSignIn(u); };
  return u.relayTab->relayLeftPanelBody();
}

QWidget* meshLeftPanelBody(ui& u) {
  return border(nullptr, hostServerBar(u), nullptr, nullptr, scrolled(new QWidget));
}

QWidget* meshNodeTable(ui&) { return new QWidget; }

QWidget* simColumn(ui&) { return new QWidget; }

}  // namespace tavix::app
