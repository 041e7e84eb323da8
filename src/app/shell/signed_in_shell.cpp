/*
 * Builds the window of a signed-in user and swaps its parts in place. signedInShell creates the
 * hosts, keeps them in the ui record, puts the top bar into the frame's chrome and returns the
 * workspace host; later tab changes replace what the hosts hold. The tabs share one console host,
 * so it is parked on the window before the workspace around it goes and is then placed in the new
 * right panel. The share of the mesh split is carried over rebuilds in u.mesh->meshSplitOffset.
 * The measuring functions at the end build throwaway copies of the rows.
 */
#include "app/shell/signed_in_shell.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QSplitter>
#include <cstdio>
#include <memory>

#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_workspace.h"
#include "app/relay/console_view.h"
#include "app/relay/relay_tab.h"
#include "app/shell/account_block.h"
#include "app/shell/role_screens.h"
#include "app/shell/server_bar.h"
#include "app/shell/workspace_hosts.h"
#include "app/sim/sim_tab.h"
#include "appcore/names.h"
#include "version/buildinfo.h"

namespace tavix::app {
namespace {

struct tabSpec {
  appcore::TabKey key;
  const char* label;
  const char* icon;
  bool dev;
};

// The order here is the order in the bar. A key added here also needs a branch in leftPanelFor,
// where a key it does not test for gets the relay column.
constexpr tabSpec kTabs[] = {
    {appcore::TabKey::kRelay, "Connect & Relay", "relay", false},
    {appcore::TabKey::kMesh, "Divevu Vize", "monitor", false},
    {appcore::TabKey::kSim, "Local Sim", "beaker", true},
};

const QColor kTopBarBg(14, 14, 19);

// Whether the tab is active is read from u.tabKey while building, so the look goes stale when the
// key changes; showTab therefore builds the whole bar again.
QWidget* tabItem(ui& u, const tabSpec& tab) {
  const bool active = u.tabKey == tab.key;
  const QColor colour = active ? colT1 : colT3;
  auto* row = new QWidget;
  auto* layout = new hCenterLayout(8, row);
  layout->addWidget(glyph(tab.icon, colour, 15));
  layout->addWidget(txt(QString::fromUtf8(tab.label), colour, 13, active));
  if (tab.dev) {
    layout->addWidget(stack({roundedRect(colTransparent, colLine2, 4, 1),
                             inset(txt(QStringLiteral("DEV"), colT4, 9), 2, 2, 6, 6)}));
  }
  // An inactive tab's underline keeps its room but is not drawn: the bar behind it is darker than
  // the window background, so a background-coloured line showed.
  QWidget* item =
      tightColumn(0, {inset(row, 10, 9, 16, 16), hbar(active ? colOlive : colTransparent, 2)});
  auto* tap = newTappable(item, [&u, key = tab.key] { showTab(u, key); });
  const std::string_view name = appcore::tabKeyText(tab.key);
  tap->setObjectName(QStringLiteral("tab-") +
                     QString::fromUtf8(name.data(), static_cast<int>(name.size())));
  // The shell starts the keyboard on the tab it shows: before the role cards, whose Space would
  // switch the machine's role.
  if (active) markFirstFocus(tap);
  return tap;
}

// The first pane's share of the split: sizes {300, 100} give 0.75. A result of 0 means there is
// nothing to keep (fewer than two panes, no room yet, or a top pane dragged shut), and callers
// then leave the stored share alone.
double splitOffset(const QSplitter* split) {
  const QList<int> sizes = split->sizes();
  if (sizes.size() < 2 || sizes[0] + sizes[1] <= 0) return 0;
  return static_cast<double>(sizes[0]) / (sizes[0] + sizes[1]);
}

// Takes ownership: the widget is deleted on return. Pass a freshly built one without a parent, not
// one the window shows.
int minHeight(QWidget* w) {
  std::unique_ptr<QWidget> owned(w);
  return owned->minimumSizeHint().height();
}

// Deletes the widget on return, like minHeight.
int minWidth(QWidget* w) {
  std::unique_ptr<QWidget> owned(w);
  return owned->minimumSizeHint().width();
}

QWidget* accountFooter(ui& u) { return vbox({hairline(), inset(accountBlock(u), 5, 5, 16, 16)}); }

}  // namespace

QWidget* tabBar(ui& u) {
  QWidget* brand = inset(
      iconRow(8, {kovraEye(15), txt(QStringLiteral("Kovra"), colT1, 13, true),
                  monoTxt(QString::fromStdString(appcore::buildTag(version::buildinfo::Stamp())),
                          colT4, 10)}),
      10, 8, 0, 0);
  QWidget* divider = inset(fixed(1, 16, vbar(colLine, 1)), 9, 11, 12, 12);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, 0, 12, 0);
  layout->addWidget(brand);
  layout->addWidget(divider);
  for (const auto& tab : kTabs) layout->addWidget(tabItem(u, tab));
  return row;
}

QWidget* signedInShell(ui& u) {
  u.accountHost = new Host(accountBlock(u));
  u.tabBarHost = new Host(tabBar(u));
  if (u.consoleHost) parkWidget(u.consoleHost, u.win);
  u.consoleHost = new Host;
  refreshConsolePanel(u);
  u.workspaceHost = new Host;
  // Runs after the hosts are made: it returns at once without a workspace host, and the right
  // panel it builds places the console host.
  rebuildWorkspace(u);

  QWidget* bar =
      border(nullptr, nullptr, u.tabBarHost, inset(u.accountHost, 0, 0, 16, 16), spacer());
  QWidget* topBar = stack({roundedRect(kTopBarBg, colTransparent, 0, 0), bar});
  u.frame.setChrome(vbox({topBar, hairline()}));
  return u.workspaceHost;
}

void showTab(ui& u, appcore::TabKey key) {
  // The key is stored first because both the bar and the workspace below are built from it.
  u.tabKey = key;
  if (u.tabBarHost) u.tabBarHost->setChild(tabBar(u));
  rebuildWorkspace(u);
}

void rebuildWorkspace(ui& u) {
  if (!u.workspaceHost) return;
  // The split being retired is still laid out now; after the swap it is hidden and its sizes
  // no longer tell where the user left it.
  if (u.mesh && u.mesh->meshSplit && u.mesh->meshSplit->isVisible()) {
    const double kept = splitOffset(u.mesh->meshSplit);
    if (kept > 0) u.mesh->meshSplitOffset = kept;
  }
  // The console outlives the workspace around it: its lines and scroll position stay.
  if (u.consoleHost) parkWidget(u.consoleHost, u.win);
  // The new workspace is complete, console included, before setChild replaces the old one.
  u.workspaceHost->setChild(workspaceFor(u, u.tabKey));
}

QWidget* workspaceFor(ui& u, appcore::TabKey key) {
  // The right panel is built before the left one, so on the mesh tab rightPanelFor is the first to
  // need the mesh model. The divider belongs to this side, which leaves the left pane its full
  // width.
  QWidget* right = flushBorder(nullptr, nullptr, vbar(colLine, 1), nullptr, rightPanelFor(u, key));
  QWidget* left = fixW(kLeftPanelWidth, leftPanelFor(u, key));
  return flushBorder(nullptr, nullptr, left, nullptr, right);
}

// The pane is rounded up, and one inset is rounded to the nearest pixel before it is doubled. At a
// scale of 1.1 the pane is 508.2, so 509, an inset is 19.8, so 20, and the card gets 509 - 40 =
// 469 pixels.
int columnCardWidth() { return kitPxCeil(kLeftPanelWidth) - 2 * qRound(kitPx(kColumnSideInset)); }

QWidget* leftPanelFor(ui& u, appcore::TabKey key) {
  if (key == appcore::TabKey::kSim) {
    auto* area = new QScrollArea;
    area->setWidget(simColumn(u));
    // The column follows the viewport's width. With the horizontal bar off, a column whose minimum
    // is wider than that is cut off at the side.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    return area;
  }
  if (key == appcore::TabKey::kMesh) return meshLeftPanelBody(u);
  return relayLeftPanelBody(u);
}

// Moves the shared console host into the panel it returns and, on the mesh tab, records the new
// split in u.mesh, so a call is not free of side effects.
QWidget* rightPanelFor(ui& u, appcore::TabKey key) {
  QWidget* background = roundedRect(colConsole, colTransparent, 0, 0);
  // A parked console is hidden; placing it again shows it.
  if (u.consoleHost) u.consoleHost->show();
  if (key != appcore::TabKey::kMesh) return stack({background, u.consoleHost});

  // This goes through ensureMeshModel, and the lines below use u.mesh unchecked, so it has to stay
  // ahead of them.
  QWidget* table = inset(meshNodeTable(u), 10, 0, 4, 4);
  if (u.mesh->meshSplit && u.mesh->meshSplit->isVisible()) {
    // Once the console has been moved out of the old split, one pane is left, splitOffset gives 0
    // and the share rebuildWorkspace stored stands.
    const double kept = splitOffset(u.mesh->meshSplit);
    if (kept > 0) u.mesh->meshSplitOffset = kept;
  }
  // A console dragged shut gives a share of 1, for example from sizes {600, 0}; it comes back at
  // 0.7 instead of hidden. Writing the test as a negated range also catches NaN.
  if (!(u.mesh->meshSplitOffset > 0 && u.mesh->meshSplitOffset < 1)) {
    u.mesh->meshSplitOffset = 0.7;
  }
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(table);
  split->addWidget(u.consoleHost);
  const int total = 1000;
  // These are proportions, not pixels: QSplitter scales the sizes to the room it has. A share of
  // 0.75 gives 750 and 250.
  const int top = static_cast<int>(u.mesh->meshSplitOffset * total);
  split->setSizes({top, total - top});
  // Kept so that the next rebuild can read where the user left the handle.
  u.mesh->meshSplit = split;
  return stack({background, split});
}

float fitHeight(ui& u) {
  // Building a relay column points the status host at the copy being measured; the window's own
  // column must keep receiving the status refreshes.
  const QPointer<Host> statusHost = u.statusHost;
  float h = 0;
  h += minHeight(tabBar(u));
  h += 1;
  h += minHeight(roleStrip(u));
  h += 1;
  h += minHeight(relayColumn(u));
  h += minHeight(serverBar(u));
  h += minHeight(accountFooter(u));
  h += 6;
  // The measured column is already deleted here, so the host saved above has to be put back.
  u.statusHost = statusHost;
  return h;
}

void writeLayoutReport(ui& u) {
  const float fit = fitHeight(u);
  std::fprintf(stderr, "DEBUG-LAYOUT fitHeight=%.1f windowLogicalH=%.1f scale=%s\n", fit,
               fit * 1.1f, qgetenv("QT_SCALE_FACTOR").constData());
  // minWidth deletes the widget it is given, so a row needs a widget built for this call.
  auto row = [](const char* name, QWidget* w) {
    std::fprintf(stderr, "DEBUG-LAYOUT row %-16s minW=%.1f (panel=%d, inner=%d)\n", name,
                 static_cast<double>(minWidth(w)), kLeftPanelWidth, kLeftPanelWidth - 36);
  };
  row("tabBar", tabBar(u));
  row("roleStrip", roleStrip(u));
  RelayTab& relay = *u.relayTab;
  row("deploymentSelect", relay.deploymentSelect());
  row("statusPanel", relay.statusPanel());
  row("pathStrip", relay.pathStrip());
  row("relayConfig", relay.relayConfig());
  row("serverBar", serverBar(u));
  row("accountBlock", accountBlock(u));
}

}  // namespace tavix::app
