// The account screens as widgets: what each screen shows for a given ui record and what its taps
// change. Network work is kept out (an unreachable server, or nothing that starts a task).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>

#include "app/kit/focus_ring.h"
#include "app/kit/palette.h"
#include "app/kit/tappable.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_workspace.h"
#include "app/relay/relay_tab.h"
#include "app/shell/account_block.h"
#include "app/shell/popup.h"
#include "app/shell/render.h"
#include "app/shell/role_screens.h"
#include "app/shell/server_bar.h"
#include "app/shell/signed_in_shell.h"
#include "app/shell/signin_actions.h"
#include "app/shell/signin_screen.h"
#include "app/testing/keyboard_test.h"
#include "app/testing/kit_scale_test.h"
#include "app/testing/widget_finders_test.h"
#include "app/ui.h"
#include "appcore/fit_scale.h"
#include "appcore/role_file.h"
#include "appcore/session_peer_test.h"
#include "base/crypto.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"
#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/frame.h"

namespace tavix::app {
namespace {

namespace fs = std::filesystem;
using cliconfig::testing::ConfigFixture;
using cliconfig::testing::WriteText;

// The visible focus marks in `win`.
int focusMarks(const QWidget& win) {
  int n = 0;
  for (const QWidget* r : win.findChildren<QWidget*>("kitFocusRingFrame")) n += r->isVisible();
  return n;
}

// A window with its hosts, a temporary configuration and user folder, on the offscreen platform.
class ShellScreens : public ::testing::Test {
 protected:
  ShellScreens() {
    fx.env().Set("XDG_CONFIG_HOME", fx.dir().c_str());
    u.account.setServer("http://127.0.0.1:1");  // nothing listens: a started task fails at once
    u.frame.bodyHost = new Host;
    u.frame.chromeHost = new Host;
    win.setCentralWidget(u.frame.windowContent());
    connectShell(u);
  }
  ~ShellScreens() override { u.shutdown(); }

  void servers(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) {
      if (i) list += ",";
      list += R"({"name":"s)" + std::to_string(i) + R"(","url":"https://s)" + std::to_string(i) +
              R"(.example:8443/api"})";
    }
    WriteText(fx.dir() / "config.json",
              "{\"servers\":[" + list + "],\"active_server\":\"s" + std::to_string(n - 1) + "\"}");
  }

  // Visible label texts under `root`, in layout order (top to bottom, then left to right).
  static std::vector<QString> texts(QWidget* root) {
    root->adjustSize();
    std::vector<std::pair<QPoint, QString>> found;
    for (QLabel* l : root->findChildren<QLabel*>()) {
      if (!l->isHidden()) found.emplace_back(l->mapTo(root, QPoint(0, 0)), l->text());
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    std::vector<QString> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
  static QLabel* find(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>()) {
      if (l->text() == text) return l;
    }
    return nullptr;
  }
  static bool contains(QWidget* root, const QString& text) { return find(root, text) != nullptr; }
  // The tappable around a label, or nullptr when the label takes no tap.
  static tappable* tapOf(QWidget* root, const QString& text) {
    for (QWidget* w = find(root, text); w != nullptr && w != root; w = w->parentWidget()) {
      if (auto* t = qobject_cast<tappable*>(w)) return t;
    }
    return nullptr;
  }
  static void tap(QWidget* root, const QString& text) {
    tappable* t = tapOf(root, text);
    ASSERT_NE(t, nullptr) << text.toStdString();
    t->onTap();
  }
  QWidget* body() { return u.frame.bodyHost->child(); }
  // A signed-in client with two organisations to switch between, drawn idle.
  void renderWithTwoOrgs() {
    u.relay.setRole(appcore::Role::kClient);
    u.account.signedInAs("alice@example.com");
    u.account.setOrgs({{"org-a", "Alpha Survey", "team", "", {}},
                       {"org-b", "Beta Inspection", "enterprise", "", {}}});
    u.relay.setRelayState(appcore::RelayState::kIdle);
    render(u);
  }

  ConfigFixture fx;
  QMainWindow win;
  ui u{qApp, &win};
};

// The window never exceeds its screen (the offscreen platform's is 800 x 800): what does not fit
// scrolls.
TEST_F(ShellScreens, ScreenAndWindowSizeFollowRoleAndRelayState) {
  const QSize screen = win.screen()->availableGeometry().size();
  render(u);
  EXPECT_TRUE(contains(body(), "Where is this machine?"));
  EXPECT_EQ(win.size(), QSize(1326, 720).boundedTo(screen));

  u.relay.setRole(appcore::Role::kClient);
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  render(u);
  EXPECT_TRUE(contains(body(), "Continue with Google"));
  EXPECT_EQ(win.size(), QSize(1326, 720).boundedTo(screen));
  EXPECT_EQ(u.frame.chromeHost->child(), nullptr);

  u.relay.setRelayState(appcore::RelayState::kIdle);
  u.account.signedInAs("");
  render(u);
  EXPECT_NE(u.frame.chromeHost->child(), nullptr);
  EXPECT_EQ(win.size(), QSize(1398, static_cast<int>(fitHeight(u) * 1.1f)).boundedTo(screen));
  win.show();
  QApplication::processEvents();
  const QSize need = u.frame.shellHost->minimumSizeHint();
  EXPECT_GE(u.frame.shellHost->width(), need.width());
  EXPECT_GE(u.frame.shellHost->height(), need.height());
  // Measuring the window's height leaves the status refreshes with the column on screen.
  ASSERT_FALSE(u.statusHost.isNull());
  EXPECT_TRUE(win.isAncestorOf(u.statusHost));
}

TEST_F(ShellScreens, ExpiredTokensStartOnTheSignInScreenWithoutAnyTask) {
  WriteText(fx.dir() / "tavix" / "role", " proxy\n");
  cliconfig::Tokens t;
  t.AccessToken = "old";
  t.AccessExpiresAt = std::chrono::system_clock::now() - std::chrono::hours(1);
  t.RefreshToken = "still-good";
  ASSERT_TRUE(cliconfig::SaveTokens(t));
  applyStartState(u, startState(u));
  EXPECT_EQ(appcore::roleText(u.relay.role()), "proxy");
  EXPECT_EQ(appcore::relayStateText(u.relay.relayState()), "signedout");
  EXPECT_FALSE(u.account.signedIn());
  render(u);
  EXPECT_TRUE(contains(body(), "Continue with Google"));
  EXPECT_EQ(u.account.probe(), nullptr);
}

TEST_F(ShellScreens, SetupSavesTheFinalChoice) {
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  render(u);
  tap(body(), "In the field");
  tap(u.frame.bodyHost->child(), "In the Command Center");  // picked back before "Continue"
  auto* next = body()->findChild<QPushButton*>("setupContinue");
  ASSERT_NE(next, nullptr);
  next->click();
  EXPECT_EQ(appcore::roleText(u.relay.role()), "client");
  EXPECT_EQ(cliconfig::testing::ReadText(fx.dir() / "tavix" / "role"), "client");
  EXPECT_TRUE(contains(body(), "Continue with Google"));  // not signed in: the sign-in screen
}

TEST_F(ShellScreens, RoleStripTapsOnlyChangeARoleThatCanChange) {
  // The client card's title wraps after "In the Command"; "In the field" fits one line.
  u.relay.setRole(appcore::Role::kProxy);
  u.relay.setRelayState(appcore::RelayState::kIdle);
  std::unique_ptr<QWidget> strip(roleStrip(u));
  tap(strip.get(), "In the field");  // the active card: nothing written
  EXPECT_FALSE(fs::exists(fx.dir() / "tavix" / "role"));
  tap(strip.get(), "In the Command");
  EXPECT_EQ(appcore::roleText(u.relay.role()), "client");
  EXPECT_EQ(cliconfig::testing::ReadText(fx.dir() / "tavix" / "role"), "client");
  EXPECT_FALSE(contains(strip.get(), kStopToChangeRole));

  // A live run's strip is read-only and says so: a tap is never silently ignored.
  for (const char* live : {"connecting", "relaying"}) {
    u.relay.setRelayState(*appcore::parseRelayState(live));
    std::unique_ptr<QWidget> locked(roleStrip(u));
    EXPECT_EQ(tapOf(locked.get(), "In the field"), nullptr) << live;
    EXPECT_TRUE(contains(locked.get(), kStopToChangeRole)) << live;
    commitRole(u, appcore::Role::kProxy);
    EXPECT_EQ(appcore::roleText(u.relay.role()), "client") << live;
  }
}

TEST_F(ShellScreens, SignInCardPhases) {
  u.relay.setRole(appcore::Role::kClient);
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  u.account.changeSignInCard([](appcore::SignInCard& c) { c.err = "Couldn't start sign-in."; });
  render(u);
  auto start = texts(body());
  auto at = [&](const QString& s) {
    return std::find(start.begin(), start.end(), s) - start.begin();
  };
  EXPECT_LT(at("Continue with Google"), at("Couldn't start sign-in."));
  EXPECT_LT(at("Couldn't start sign-in."), at("Browser didn't bring you back? Paste the code"));

  clilog::Capture attempt;
  tap(body(), "Continue with Google");  // the failure of this attempt is posted later, if at all
  EXPECT_EQ(u.account.signInPhase(), appcore::SignInPhase::kWaiting);
  EXPECT_FALSE(contains(body(), "Couldn't start sign-in."));
  EXPECT_TRUE(contains(body(), "Opening your browser\u2026"));
  // The attempt fails on its own thread (nothing listens); its line must not be taken for one of
  // the paste's below.
  ASSERT_TRUE(attempt.WaitFor("sign-in failed", 10000));

  tap(body(), "Browser didn't bring you back? Paste the code");
  ASSERT_EQ(u.account.signInPhase(), appcore::SignInPhase::kPaste);
  const auto paste = texts(u.signInCardHost->child());
  ASSERT_FALSE(paste.empty());
  EXPECT_TRUE(paste.front().startsWith("After signing in, your browser shows a code."));

  // Only spaces: nothing is sent and nothing logged.
  clilog::Capture log;
  auto* entry = body()->findChild<QLineEdit*>("pasteCode");
  ASSERT_NE(entry, nullptr);
  entry->setText(" \t ");
  onPasteSignIn(u, entry->text().toStdString());
  EXPECT_EQ(log.Messages(), std::vector<std::string>{});

  tap(body(), "\u2190 Back to Google sign-in");
  EXPECT_EQ(u.account.signInPhase(), appcore::SignInPhase::kStart);
  EXPECT_EQ(u.account.signInURL(), "");
}

TEST_F(ShellScreens, PasteCardShowsTheWholeSignInLink) {
  u.relay.setRole(appcore::Role::kClient);
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  // No spaces to break at: the link is cut into pieces that each fit the card.
  const QString link =
      "https://auth.example.com/cli/authorize?flow=01JF6Q8ZK3T5W9X2C4V7B1N0MA"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fcallback";
  u.account.changeSignInCard(
      [&link](appcore::SignInCard& c) { appcore::cardBrowserOpenFailed(c, link.toStdString()); });
  render(u);
  win.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
  QWidget* card = u.signInCardHost;
  const QRect cardRect(card->mapTo(&win, QPoint(0, 0)), card->size());
  QString shown;
  for (QLabel* l : card->findChildren<QLabel*>()) {
    if (l->palette().color(QPalette::WindowText) != colOlive) continue;
    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    EXPECT_TRUE(cardRect.contains(QRect(l->mapTo(&win, QPoint(0, 0)), l->size())))
        << l->text().toStdString();
    shown += l->text();
  }
  EXPECT_EQ(shown, link);
  tap(card, "Copy link");
  EXPECT_EQ(QApplication::clipboard()->text(), link);
}

TEST_F(ShellScreens, ServerPickerOnlyWithTwoServers) {
  u.relay.setRole(appcore::Role::kClient);
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  servers(1);
  render(u);
  EXPECT_EQ(body()->findChild<QComboBox*>(), nullptr);

  servers(2);
  render(u);
  auto* select = body()->findChild<QComboBox*>();
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->currentText(), "s1");
  // Choosing the server that was active when the picker was built does nothing.
  clilog::Capture log;
  Q_EMIT select->activated(1);
  EXPECT_FALSE(log.Contains("switched control server"));
  EXPECT_EQ(appcore::relayStateText(u.relay.relayState()), "signedout");
}

// A settings file that cannot be read is named on the sign-in screen, its path and why; one that
// loads adds nothing.
TEST_F(ShellScreens, SignInScreenNamesASettingsFileThatCannotBeRead) {
  u.relay.setRole(appcore::Role::kClient);
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  servers(1);
  render(u);
  EXPECT_EQ(body()->findChild<QWidget*>("configProblem"), nullptr);

  const auto path = fx.dir() / "config.json";
  WriteText(path, R"({"servers":[{"name":"lab","url":"https://l"}],)");
  render(u);
  auto* note = body()->findChild<QWidget*>("configProblem");
  ASSERT_NE(note, nullptr);
  QString shown;
  for (const QLabel* l : note->findChildren<QLabel*>()) shown += l->text();
  shown.remove(QLatin1Char(' '));
  QString want = QString::fromStdString("The settings file " + path.string() +
                                        " could not be read (parse config.json: parse error");
  want.remove(QLatin1Char(' '));
  EXPECT_TRUE(shown.startsWith(want)) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("thefileiskeptasideatthenextsave.")))
      << shown.toStdString();
}

// A settings file whose every save fails (a directory in its place), and one whose active server
// has a url that cannot be read: the sign-in screen says so, and what follows.
TEST_F(ShellScreens, SignInScreenSaysWhatFollowsASettingsProblem) {
  u.relay.setRole(appcore::Role::kClient);
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  const auto path = fx.dir() / "config.json";
  const struct {
    const char* what;
    std::function<void()> make;
    const char* ends;
  } cases[] = {
      {"a directory in the file's place", [&] { fs::create_directories(path / "inner"); },
       "nosettingcanbesaveduntilthedirectoryinitsplaceismovedaway."},
      {"the active server's url a number",
       [&] {
         fs::remove_all(path);
         WriteText(path, R"({"servers":[{"name":"lab","url":5600}]})");
       },
       "Nocontrolservercanbereacheduntiltheurlismended;theentryiskeptinthefileasitstands."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    render(u);
    auto* note = body()->findChild<QWidget*>("configProblem");
    ASSERT_NE(note, nullptr);
    QString shown;
    for (const QLabel* l : note->findChildren<QLabel*>()) shown += l->text();
    shown.remove(QLatin1Char(' '));  // the wrapped lines part at spaces
    EXPECT_TRUE(shown.startsWith(QString::fromStdString("Thesettingsfile" + path.string())))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QLatin1String(c.ends))) << shown.toStdString();
  }
}

// The preview draws its window once and nothing rebuilds the relay column after it, so the card
// the user types in is the one drawn with the window. A drone edit that cannot be saved says so
// there, as the console does.
TEST_F(ShellScreens, APreviewDroneEditThatCannotBeSavedSaysSoInTheCard) {
  fx.env().Set("TAVIX_GUI_PREVIEW", "idle");
  ASSERT_TRUE(appcore::saveRole("proxy"));
  fs::create_directories(fx.dir() / "config.json" / "inner");  // every save fails, root's too
  applyStartState(u, startState(u));
  render(u);
  win.show();
  auto* ip = body()->findChild<QLineEdit*>("droneIP");
  ASSERT_NE(ip, nullptr);
  clilog::Capture logs;
  ip->selectAll();
  QTest::keyClicks(ip, "10.0.0.9");
  ASSERT_TRUE(logs.Contains("[drone-cfg] save: rename "));
  auto* line = body()->findChild<QWidget*>("droneSaveError");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisibleTo(body()));
  QString shown;
  for (const QLabel* l : line->findChildren<QLabel*>()) shown += l->text();
  shown.remove(QLatin1Char(' '));  // the wrapped lines part at spaces
  EXPECT_TRUE(shown.startsWith("Notsaved:rename")) << shown.toStdString();
}

TEST_F(ShellScreens, ServerBar) {
  servers(1);
  u.account.setServer("https://s0.example:8443/api");
  u.account.setConnection(appcore::ConnStatus::kConnected, {});
  std::unique_ptr<QWidget> bar(serverBar(u));
  EXPECT_TRUE(contains(bar.get(), "s0.example"));
  EXPECT_TRUE(contains(bar.get(), "Not signed in"));  // signed out, whatever the probe said

  u.account.setSignIn(true, "", "");
  u.account.setConnection(appcore::ConnStatus::kConnected, std::chrono::microseconds(41900));
  bar.reset(serverBar(u));
  EXPECT_TRUE(contains(bar.get(), "Connected \u00b7 41 ms"));

  // While the relay is live the switch is refused and the bar shows the active server again.
  servers(2);
  u.relay.setRelayState(appcore::RelayState::kRelaying);
  clilog::Capture log;
  onSwitchServer(u, "s0");
  EXPECT_TRUE(log.Contains("can't switch control server while the relay is live"));
  EXPECT_EQ(cliconfig::LoadContext()->ActiveServer, "s1");
}

TEST_F(ShellScreens, AccountBlock) {
  u.account.signedInAs("alice@example.com");
  std::unique_ptr<QWidget> block(accountBlock(u));
  EXPECT_TRUE(contains(block.get(), "Alice"));
  EXPECT_TRUE(contains(block.get(), "A"));
  EXPECT_FALSE(contains(block.get(), "Switch org"));

  serverapi::Org a, b;
  a.ID = "org-a";
  a.Name = "Alpha";
  b.ID = "org-b";
  b.Name = "Beta";
  u.account.setOrgs({a});
  block.reset(accountBlock(u));
  EXPECT_FALSE(contains(block.get(), "Switch org"));  // one organisation: no switcher
  u.account.setOrgs({a, b});
  block.reset(accountBlock(u));
  EXPECT_TRUE(contains(block.get(), "Switch org"));  // the token names no organisation

  u.account.setUserName("grace brewster hopper");
  block.reset(accountBlock(u));
  EXPECT_TRUE(contains(block.get(), "GB"));

  u.account.setOrgs({});
  openOrgMenu(u);
  EXPECT_TRUE(u.activePopup.isNull());

  u.account.requireSignIn();
  block.reset(accountBlock(u));
  EXPECT_TRUE(contains(block.get(), "Not signed in"));
}

TEST_F(ShellScreens, SignOutIsRefusedWhileARunIsLaunched) {
  u.relay.setRole(appcore::Role::kClient);
  u.account.signedInAs("");
  u.relay.setRelayState(appcore::RelayState::kRelaying);
  appcore::SessionControllerTestPeer::setRunCancel(u.relayTab->session(), [] {});
  clilog::Capture log;
  onSignOut(u);
  EXPECT_TRUE(log.Contains("stop the relay before signing out"));
  EXPECT_TRUE(u.account.signedIn());

  appcore::SessionControllerTestPeer::setRunCancel(u.relayTab->session(), nullptr);
  u.relay.setRelayState(appcore::RelayState::kConnecting);  // nothing launched yet: allowed
  onSignOut(u);
  EXPECT_FALSE(u.account.signedIn());
  EXPECT_EQ(appcore::relayStateText(u.relay.relayState()), "signedout");
  EXPECT_EQ(u.account.selectedDep(), -1);
  EXPECT_TRUE(log.Contains("signed out"));
}

TEST_F(ShellScreens, RejectedTokenDuringALiveRunWaitsForTheRunToEnd) {
  u.relay.setRole(appcore::Role::kClient);
  u.account.signedInAs("");
  u.relay.setRelayState(appcore::RelayState::kRelaying);
  appcore::SessionControllerTestPeer::setRunCancel(u.relayTab->session(), [] {});
  render(u);
  probeActiveServer(u);  // no stored token: the probe ends at once, its generation stays current
  const uint64_t gen = [&] {
    for (uint64_t g = 1; g < 100; ++g) {
      if (u.account.probeCurrent(g)) return g;
    }
    return uint64_t{0};
  }();
  surfaceReauth(u, gen);
  EXPECT_TRUE(u.account.signedIn());  // the running relay stays on screen
  EXPECT_NE(u.frame.chromeHost->child(), nullptr);

  appcore::SessionControllerTestPeer::setRunCancel(u.relayTab->session(), nullptr);
  u.relayTab->setState(appcore::RelayState::kIdle);  // the run ended
  EXPECT_FALSE(u.account.signedIn());
  EXPECT_EQ(appcore::relayStateText(u.relay.relayState()), "signedout");
  EXPECT_TRUE(contains(body(), "Continue with Google"));
}

TEST_F(ShellScreens, TabsAndTheMeshSplit) {
  u.relay.setRole(appcore::Role::kClient);
  u.account.signedInAs("");
  u.relay.setRelayState(appcore::RelayState::kIdle);
  u.tabKey = appcore::TabKey::kSim;
  render(u);
  QWidget* bar = u.tabBarHost->child();
  for (const char* label : {"Connect & Relay", "Divevu Vize", "Local Sim"}) {
    QLabel* l = find(bar, label);
    ASSERT_NE(l, nullptr) << label;
    const bool active = std::string(label) == "Local Sim";
    EXPECT_EQ(l->font().bold(), active) << label;
    EXPECT_EQ(l->palette().color(QPalette::WindowText), active ? colT1 : colT3) << label;
  }
  int badges = 0;
  for (QLabel* l : bar->findChildren<QLabel*>()) badges += l->text() == "DEV" ? 1 : 0;
  EXPECT_EQ(badges, 1);

  // A dragged split survives a trip to another tab; an offset at the ends comes back as 0.7.
  win.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
  showTab(u, appcore::TabKey::kMesh);
  QCoreApplication::processEvents();
  ASSERT_FALSE(u.mesh->meshSplit.isNull());
  const int total = u.mesh->meshSplit->sizes()[0] + u.mesh->meshSplit->sizes()[1];
  u.mesh->meshSplit->setSizes({total * 4 / 10, total - total * 4 / 10});
  showTab(u, appcore::TabKey::kRelay);
  EXPECT_TRUE(u.consoleHost->isVisible());  // moved into the relay panel, shown
  // The panels meet at the one-unit divider: no padding on either side of it.
  QCoreApplication::processEvents();
  EXPECT_EQ(u.consoleHost->mapTo(u.workspaceHost, QPoint(0, 0)).x(), kLeftPanelWidth + 1);
  showTab(u, appcore::TabKey::kMesh);
  EXPECT_NEAR(u.mesh->meshSplitOffset, 0.4, 0.01);
  for (double stored : {0.0, 1.0}) {
    u.mesh->meshSplit = nullptr;
    u.mesh->meshSplitOffset = stored;
    showTab(u, appcore::TabKey::kMesh);
    EXPECT_DOUBLE_EQ(u.mesh->meshSplitOffset, 0.7);
  }

  // An unknown key shows the relay panel: a text that names no tab leaves the start-up tab alone.
  appcore::StartState start;
  appcore::applyScreenshotTab("nope", start);
  showTab(u, start.tabKey);
  EXPECT_TRUE(contains(u.workspaceHost->child(), "THIS MACHINE IS"));
}

// Keyboard only: the role is picked and Continue pressed on the setup screen, then the sign-in
// card is worked through, each control reached by Tab in reading order and pressed by Space or
// Enter.
TEST_F(ShellScreens, KeyboardWalkThroughRoleChoiceAndSignIn) {
  testing::scopedKitScale theme(1);
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  render(u);
  ASSERT_TRUE(testing::activate(&win));
  auto focused = [] { return testing::controlName(QApplication::focusWidget()); };
  auto nextStop = [&] {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return focused();
  };

  ASSERT_NE(testing::tabTo(&win, "In the Command Center"), nullptr);
  EXPECT_TRUE(nextStop().startsWith("In the field"));
  testing::pressFocused(Qt::Key_Space);
  // The cards are rebuilt to show the choice; the keyboard stays on the card it pressed.
  EXPECT_TRUE(focused().startsWith("In the field")) << focused().toStdString();
  EXPECT_EQ(nextStop(), "Continue");
  testing::pressFocused(Qt::Key_Space);
  EXPECT_EQ(appcore::roleText(u.relay.role()), "proxy");
  EXPECT_EQ(cliconfig::testing::ReadText(fx.dir() / "tavix" / "role"), "proxy");
  ASSERT_TRUE(contains(body(), "Continue with Google"));

  ASSERT_NE(testing::tabTo(&win, "Continue with Google"), nullptr);
  EXPECT_EQ(nextStop(), "Browser didn't bring you back? Paste the code");
  testing::pressFocused(Qt::Key_Return);
  ASSERT_EQ(u.account.signInPhase(), appcore::SignInPhase::kPaste);
  ASSERT_NE(testing::tabTo(&win, "<QLineEdit pasteCode>"), nullptr);
  EXPECT_EQ(nextStop(), "Sign in");
  EXPECT_EQ(nextStop(), "\u2190 Back to Google sign-in");
  testing::pressFocused(Qt::Key_Enter);
  ASSERT_EQ(u.account.signInPhase(), appcore::SignInPhase::kStart);

  ASSERT_NE(testing::tabTo(&win, "Continue with Google"), nullptr);
  testing::pressFocused(Qt::Key_Space);
  EXPECT_EQ(u.account.signInPhase(), appcore::SignInPhase::kWaiting);
}

// The organisation menu opens under the switcher that opened it (clear of the link under it), at
// its own width and inside the window; from the keyboard it is opened by Space, its rows are
// reached by Tab or the arrows and pressed by Enter, and Escape closes it with the focus back on
// the switcher.
TEST_F(ShellScreens, OrgMenuOpensUnderItsSwitcherAndWorksFromTheKeyboard) {
  testing::scopedKitScale theme(1);
  renderWithTwoOrgs();
  ASSERT_TRUE(testing::activate(&win));
  auto focused = [] { return testing::controlName(QApplication::focusWidget()); };

  QWidget* switcher = testing::tabTo(&win, "Switch org");
  ASSERT_NE(switcher, nullptr);
  testing::pressFocused(Qt::Key_Space);
  ASSERT_FALSE(u.activePopup.isNull());
  {
    QWidget* canvas = win.centralWidget();
    const QList<QWidget*> shown = u.activePopup->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(shown.size(), 1);
    const QRect at(shown.front()->mapTo(canvas, QPoint(0, 0)), shown.front()->size());
    const QRect under(switcher->mapTo(canvas, QPoint(0, 0)), switcher->size());
    // Under the switcher, just clear of the "Sign out" link right under it.
    QWidget* signOut = win.findChild<QWidget*>("signOut");
    ASSERT_NE(signOut, nullptr);
    const QRect link(signOut->mapTo(canvas, QPoint(0, 0)), signOut->size());
    EXPECT_GT(at.top(), link.bottom());
    EXPECT_LE(at.top(), link.bottom() + kitPxCeil(4) + 1);
    EXPECT_TRUE(at.left() == under.left() || at.right() == under.right())
        << at.left() << ".." << at.right() << " under " << under.left() << ".." << under.right();
    EXPECT_EQ(at.width(), std::max(under.width(), qRound(kitPx(280))));
    EXPECT_TRUE(canvas->rect().contains(at));
  }
  EXPECT_TRUE(focused().startsWith("Alpha Survey")) << focused().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(focused().startsWith("Beta Inspection")) << focused().toStdString();
  // The menu keys: Down and Up go round the rows.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_TRUE(focused().startsWith("Alpha Survey")) << focused().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_TRUE(focused().startsWith("Beta Inspection")) << focused().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_TRUE(focused().startsWith("Alpha Survey")) << focused().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(u.activePopup.isNull());
  EXPECT_EQ(QApplication::focusWidget(), switcher);

  // Opened again by Enter, the second row is chosen: the menu closes and the switch starts
  // (against a server where nothing listens, so it ends in its log line).
  clilog::Capture log;
  testing::pressFocused(Qt::Key_Return);
  ASSERT_FALSE(u.activePopup.isNull());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  ASSERT_TRUE(focused().startsWith("Beta Inspection")) << focused().toStdString();
  testing::pressFocused(Qt::Key_Return);
  EXPECT_TRUE(u.activePopup.isNull());
  EXPECT_TRUE(QTest::qWaitFor([&] { return log.Contains("switch org: "); }, 10000));
}

// The organisation menu opens on the organisation the session is in.
TEST_F(ShellScreens, OrgMenuOpensOnTheActiveOrganisation) {
  servers(1);
  cliconfig::Tokens t;
  t.AccessToken = "h." + base::Base64URLEncode(base::AsBytes(R"({"org_id":"org-b"})")) + ".s";
  t.AccessExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
  ASSERT_TRUE(cliconfig::SaveTokens(t));
  renderWithTwoOrgs();
  ASSERT_TRUE(testing::activate(&win));
  QWidget* switcher = win.findChild<QWidget*>("orgSwitcher");
  ASSERT_NE(switcher, nullptr);
  QTest::mouseClick(switcher, Qt::LeftButton);
  ASSERT_FALSE(u.activePopup.isNull());
  const QString focused = testing::controlName(QApplication::focusWidget());
  EXPECT_TRUE(focused.startsWith("Beta Inspection")) << focused.toStdString();
}

// On the mesh tab the keyboard reads the left column, then the node table, then the console
// under it (the console pane is kept across rebuilds and joins the split after the table).
TEST_F(ShellScreens, MeshTabIsTabbedColumnThenTableThenConsole) {
  testing::scopedKitScale theme(1);
  u.relay.setRole(appcore::Role::kProxy);
  u.account.signedInAs("");
  u.relay.setRelayState(appcore::RelayState::kIdle);
  render(u);
  showTab(u, appcore::TabKey::kMesh);
  ASSERT_TRUE(testing::activate(&win));
  ASSERT_NE(testing::tabTo(&win, "Drop a recovered card log"), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(testing::controlName(QApplication::focusWidget()), "Refresh nodes");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "consoleSearch");
}

// The mesh tab linked to a companion gateway that has heard three buoys (one long gone), its
// radio settings read: the state a field user walks most. No connect loop runs, so the state
// stays what is set here.
void linkMeshWithNodes(ui& u) {
  using namespace std::chrono_literals;
  namespace radio = tavix::testing::mesh;
  ensureMeshModel(u);
  appcore::MeshGateway& gw = *u.meshGateway;
  gw.beginConnecting();
  const auto now = sensormesh::WallClock::now();
  // The node table's ages stand still, so however slow the walk no age grows a digit under it.
  gw.setClock([now] { return now; });
  gw.meshLink().paused = false;
  gw.meshLink().started = true;
  gw.meshLink().lastFrame = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  const auto& model = gw.meshModel();
  const auto feed = [&](const sensormesh::Bytes& payload, sensormesh::WallClock::time_point at) {
    auto f = sensormesh::DecodeFrame(payload, at);
    ASSERT_TRUE(f);
    model->Ingest(*f);
  };
  radio::SelfInfoFields self;
  self.nameTail = {'G', 'W'};
  feed(radio::SelfInfoPayload(self), now);
  feed(radio::ContactPayload(138, radio::Key(0x20), 4, "Harbour Breakwater", 43.2881, 5.3510), now);
  feed(radio::TelemetryPayload(radio::Key(0x20),
                               radio::Concat({radio::TempItem(18.4), radio::VoltItem(3.92)})),
       now);
  feed(radio::ContactPayload(138, radio::Key(0x40), 4, "Buoy", 43.2753, 5.3489), now);
  feed(radio::ContactPayload(138, radio::Key(0x60), 4, "Old buoy", 43.27, 5.34), now - 47min);
  model->SetSource("gateway /dev/ttyACM0");
}

// A control is in sight when every box around it shows it whole.
bool inSight(const QWidget* w) {
  for (const QWidget* a = w->parentWidget(); a != nullptr; a = a->parentWidget()) {
    if (!a->rect().contains(QRect(w->mapTo(a, QPoint(0, 0)), w->size()))) return false;
    if (a->isWindow()) break;
  }
  return true;
}

// Walked with Tab from the window's first stop round to it again, every stop of the linked mesh
// tab (the gateway card, the radio settings form, the SD card, the node table's buttons, the
// console) is in sight and shows its ring as Tab left it: in the offscreen screen's 800 x 800,
// where the node table scrolls sideways and Tab comes into it from the column, and at 1366 x 768
// and 1920 x 1080, where the column scrolls.
TEST_F(ShellScreens, EveryStopOfTheLinkedMeshTabShowsItsRingOnATabWalk) {
  testing::scopedKitScale theme(1);
  u.relay.setRole(appcore::Role::kProxy);
  serverapi::Deployment dep;
  dep.ID = "dep-1";
  dep.Name = "North field";
  u.account.setDeployments({dep}, 0);
  u.account.signedInAs("alice@example.com");
  u.relay.setRelayState(appcore::RelayState::kIdle);
  linkMeshWithNodes(u);
  render(u);
  showTab(u, appcore::TabKey::kMesh);
  ASSERT_TRUE(testing::showsText(&win, "Harbour Breakwater"));
  ASSERT_TRUE(testing::showsText(&win, "Gateway connected"));
  ASSERT_TRUE(testing::showsText(&win, "Live on gateway"));

  for (const QSize size :
       {win.screen()->availableGeometry().size(), QSize(1366, 768), QSize(1920, 1080)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    win.resize(size);
    ASSERT_TRUE(testing::activate(&win));
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    QTest::keyClick(&win, Qt::Key_Tab);
    QApplication::processEvents();
    QPointer<QWidget> first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    QStringList walked;
    for (int i = 0; i < 100; ++i) {
      QWidget* f = QApplication::focusWidget();
      ASSERT_NE(f, nullptr) << walked.join(" > ").toStdString();
      if (i > 0 && f == first) break;
      const QString name = testing::controlName(f);
      walked += name;
      SCOPED_TRACE(name.toStdString());
      EXPECT_TRUE(f->isVisible());
      EXPECT_TRUE(inSight(f));
      EXPECT_GE(testing::focusedRingContrast(), 3.0);
      QTest::keyClick(f, Qt::Key_Tab);
      QApplication::processEvents();  // what the user sees next
    }
    EXPECT_EQ(QApplication::focusWidget(), first.data()) << walked.join(" > ").toStdString();
    for (const char* stop :
         {"Disconnect", "Drop a recovered card log", "Refresh nodes", "Remove Buoy"}) {
      EXPECT_TRUE(std::any_of(walked.begin(), walked.end(),
                              [&](const QString& n) { return n.startsWith(stop); }))
          << stop << " in " << walked.join(" > ").toStdString();
    }
  }
}

// Every Tab stop of every screen: a tappable or button takes the focus by Tab and by click and
// has a name; the focus mark stands out at least 3:1 on each side, on whatever the control is
// drawn; scroll areas are no stop at all.
TEST_F(ShellScreens, EveryControlTakesTheKeyboardAndShowsItsFocus) {
  testing::scopedKitScale theme(1);
  servers(2);
  serverapi::Org a, b;
  a.ID = "org-a";
  a.Name = "Alpha";
  b.ID = "org-b";
  b.Name = "Beta";
  const struct {
    const char* name;
    std::function<void()> set;
  } screens[] = {
      {"setup", [&] { u.relay.setRelayState(appcore::RelayState::kSignedOut); }},
      {"sign-in",
       [&] {
         u.relay.setRole(appcore::Role::kClient);
         u.relay.setRelayState(appcore::RelayState::kSignedOut);
       }},
      {"sign-in paste",
       [&] {
         u.account.changeSignInCard([](appcore::SignInCard& c) {
           appcore::cardBrowserOpenFailed(c, "https://auth.example.com/cli/authorize?flow=1");
         });
       }},
      {"relay client",
       [&] {
         u.account.signedInAs("alice@example.com");
         u.account.setOrgs({a, b});
         u.relay.setRelayState(appcore::RelayState::kIdle);
       }},
      {"relay proxy", [&] { u.relay.setRole(appcore::Role::kProxy); }},
      {"mesh", [&] { u.tabKey = appcore::TabKey::kMesh; }},
      {"sim", [&] { u.tabKey = appcore::TabKey::kSim; }},
  };
  ASSERT_TRUE(testing::activate(&win));
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.name);
    screen.set();
    render(u);
    win.resize(win.screen()->availableGeometry().size());
    QApplication::processEvents();
    // Focus marks come and go as the focus moves: the stops are listed before any is focused.
    QList<QPointer<QWidget>> stops;
    for (QWidget* w : win.findChildren<QWidget*>()) {
      if (w->window() != &win || !w->isVisible()) continue;
      if (qobject_cast<tappable*>(w) != nullptr) {
        EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus) << testing::controlName(w).toStdString();
      }
      if (qobject_cast<QAbstractScrollArea*>(w) != nullptr &&
          qobject_cast<QAbstractItemView*>(w) == nullptr) {
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
        continue;
      }
      if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->focusProxy() == nullptr) {
        stops += w;
      }
    }
    for (const QPointer<QWidget>& w : stops) {
      ASSERT_FALSE(w.isNull());
      const std::string name = testing::controlName(w).toStdString();
      SCOPED_TRACE(name);
      // Radio buttons of one group are one Tab stop, the chosen one (the toolkit's rule; the
      // arrows move between them), so their policy changes with the choice.
      if (qobject_cast<tappable*>(w) != nullptr || qobject_cast<QPushButton*>(w) != nullptr) {
        EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus);
      }
      if (qobject_cast<tappable*>(w) != nullptr || qobject_cast<QAbstractButton*>(w) != nullptr) {
        EXPECT_FALSE(name.starts_with("<"));
      }
      EXPECT_GE(testing::ringContrast(w), 3.0);
    }
    EXPECT_GT(stops.size(), 1);
  }
}

// A screen change puts the focus on the new screen's first control: "Continue with Google" on the
// sign-in screen (not the link after it, where the setup screen's Continue stood), the empty code
// field on the paste card (not Sign in, which would lose a typed code), and after sign-in the tab
// shown, never a role card that Space would switch. From the keyboard it shows its mark; after a
// sign-in done with the pointer it does not.
TEST_F(ShellScreens, AScreenChangeFocusesItsFirstControl) {
  testing::scopedKitScale theme(1);
  auto focused = [] { return testing::controlName(QApplication::focusWidget()).toStdString(); };
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard ? "keyboard" : "pointer");
    u.account.requireSignIn();
    u.account.changeSignInCard(appcore::cardBack);
    u.relay.setRelayState(appcore::RelayState::kSignedOut);
    u.relay.setRole(appcore::Role::kNone);
    render(u);
    ASSERT_TRUE(testing::activate(&win));
    ASSERT_TRUE(contains(body(), "Where is this machine?"));
    // The field card is chosen and Continue pressed.
    if (keyboard) {
      ASSERT_NE(testing::tabTo(&win, "In the field"), nullptr);
      testing::pressFocused(Qt::Key_Space);
      ASSERT_NE(testing::tabTo(&win, "Continue"), nullptr);
      testing::pressFocused(Qt::Key_Space);
    } else {
      testing::click(tapOf(body(), "In the field"));
      testing::click(body()->findChild<QPushButton*>("setupContinue"));
    }
    ASSERT_TRUE(contains(body(), "Continue with Google"));
    EXPECT_EQ(focused(), "Continue with Google");
    EXPECT_EQ(focusRingShown(QApplication::focusWidget()), keyboard);

    // The paste card.
    if (keyboard) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_EQ(focused(), "Browser didn't bring you back? Paste the code");
      testing::pressFocused(Qt::Key_Return);
    } else {
      testing::click(tapOf(body(), "Browser didn't bring you back? Paste the code"));
    }
    ASSERT_EQ(u.account.signInPhase(), appcore::SignInPhase::kPaste);
    auto* entry = body()->findChild<QLineEdit*>("pasteCode");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), entry);

    // A code is pasted and sent; the exchange is answered as a server would.
    if (keyboard) {
      QTest::keyClicks(entry, "code-1");
      QTest::keyClick(entry, Qt::Key_Return);
    } else {
      testing::click(entry);
      entry->setText("code-1");
      testing::click(body()->findChild<QPushButton*>());
    }
    serverapi::TokenPair pair;
    pair.Email = "alice@example.com";
    completeSignIn(u, pair);
    ASSERT_NE(u.frame.chromeHost->child(), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(focused(), "Connect & Relay");
    EXPECT_EQ(focusRingShown(QApplication::focusWidget()), keyboard);
    EXPECT_EQ(focusMarks(win), keyboard ? 1 : 0);
  }
}

// The focus mark is for the keyboard: none at start-up, none after a click on a tab, none on the
// first row of a deployment list opened by a click (which still holds the focus, for the arrows).
TEST_F(ShellScreens, NoFocusMarkWithoutTheKeyboard) {
  testing::scopedKitScale theme(1);
  u.relay.setRole(appcore::Role::kClient);
  u.account.signedInAs("alice@example.com");
  serverapi::Deployment a, b;
  a.ID = "dep-a";
  a.Name = "North field";
  b.ID = "dep-b";
  b.Name = "South field";
  u.account.setDeployments({a, b}, 0);
  u.relay.setRelayState(appcore::RelayState::kIdle);
  render(u);
  ASSERT_TRUE(testing::activate(&win));
  QApplication::processEvents();
  EXPECT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(focusMarks(win), 0) << "start-up";

  for (const char* tab : {"tab-mesh", "tab-sim", "tab-relay"}) {
    testing::click(win.findChild<QWidget*>(tab));
    QApplication::processEvents();
    EXPECT_EQ(focusMarks(win), 0) << tab;
  }

  testing::click(win.findChild<QWidget*>("deploymentChoice"));
  ASSERT_FALSE(u.activePopup.isNull());
  EXPECT_TRUE(testing::controlName(QApplication::focusWidget()).startsWith("North field"));
  EXPECT_EQ(focusMarks(win), 0) << "deployment list";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_TRUE(testing::controlName(QApplication::focusWidget()).startsWith("South field"));
  EXPECT_EQ(focusMarks(win), 1);  // the arrows are the keyboard
}

// Tab from the role cards and Shift+Tab from the console's search land in the relay column on a
// control scrolled into view, at 1366 x 768 where the column scrolls.
TEST_F(ShellScreens, TabIntoTheRelayColumnScrollsTheFocusIntoView) {
  testing::scopedKitScale theme(std::stod(appcore::computeFitScale(1366, 768)));
  u.relay.setRole(appcore::Role::kProxy);
  u.account.signedInAs("alice@example.com");
  u.relay.setRelayState(appcore::RelayState::kIdle);
  render(u);
  win.resize(QSize(1366, 768).boundedTo(win.screen()->availableGeometry().size()));
  ASSERT_TRUE(testing::activate(&win));
  QApplication::processEvents();
  QScrollArea* column = nullptr;
  for (QWidget* w = u.relayLeftHost; w != nullptr && column == nullptr; w = w->parentWidget()) {
    column = qobject_cast<QScrollArea*>(w);
  }
  ASSERT_NE(column, nullptr);
  QScrollBar* bar = column->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the column does not scroll at this size";
  auto inView = [&] {
    QWidget* f = QApplication::focusWidget();
    if (f == nullptr || !column->isAncestorOf(f)) return false;
    const QRect at(f->mapTo(column->viewport(), QPoint(0, 0)), f->size());
    const QRect inWin(f->mapTo(&win, QPoint(0, 0)), f->size());
    return column->viewport()->rect().contains(at) && win.rect().contains(inWin);
  };

  bar->setValue(bar->maximum());
  ASSERT_NE(testing::tabTo(&win, "In the field"), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(column->isAncestorOf(QApplication::focusWidget()))
      << testing::controlName(QApplication::focusWidget()).toStdString();
  EXPECT_TRUE(QTest::qWaitFor(inView, 5000))
      << testing::controlName(QApplication::focusWidget()).toStdString();

  bar->setValue(0);
  auto* search = win.findChild<QWidget*>("consoleSearch");
  ASSERT_NE(search, nullptr);
  search->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 10 && !column->isAncestorOf(QApplication::focusWidget()); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  }
  ASSERT_TRUE(column->isAncestorOf(QApplication::focusWidget()));
  EXPECT_TRUE(QTest::qWaitFor(inView, 5000))
      << testing::controlName(QApplication::focusWidget()).toStdString();
}

// The organisation menu opens under its switcher; the "Sign out" link below the switcher is then
// either covered whole or left whole, at the scales 1280 x 800 and 1366 x 768 screens get.
TEST_F(ShellScreens, OrgMenuCoversSignOutWholeOrSitsClearOfIt) {
  for (const QSize screen : {QSize(1280, 800), QSize(1366, 768)}) {
    SCOPED_TRACE(screen.width());
    testing::scopedKitScale theme(
        std::stod(appcore::computeFitScale(screen.width(), screen.height())));
    renderWithTwoOrgs();
    win.resize(screen.boundedTo(win.screen()->availableGeometry().size()));
    ASSERT_TRUE(testing::activate(&win));
    QApplication::processEvents();
    openOrgMenu(u);
    ASSERT_FALSE(u.activePopup.isNull());
    QWidget* canvas = win.centralWidget();
    const QList<QWidget*> shown = u.activePopup->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(shown.size(), 1);
    const QRect menu(shown.front()->mapTo(canvas, QPoint(0, 0)), shown.front()->size());
    QWidget* signOut = win.findChild<QWidget*>("signOut");
    ASSERT_NE(signOut, nullptr);
    const QRect link(signOut->mapTo(canvas, QPoint(0, 0)), signOut->size());
    EXPECT_TRUE(!menu.intersects(link) || menu.contains(link))
        << "menu top " << menu.top() << ", Sign out " << link.top() << ".." << link.bottom();
    hidePopup(u);
  }
}

// Below scale 1 the setup screen narrows as a whole: Continue and the texts around the cards are
// never wider than the cards, and Continue lines up with them.
TEST_F(ShellScreens, SetupColumnNarrowsWithTheKitScale) {
  for (const double scale : {0.5, 0.6, 0.75, 0.9, 1.0}) {
    SCOPED_TRACE(scale);
    testing::scopedKitScale at(scale);
    QWidget screen;
    auto* column = new QVBoxLayout(&screen);
    column->addWidget(setupScreen(u));
    screen.resize(1400, 1000);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    auto rectIn = [&](const QWidget* w) {
      return QRect(w->mapTo(&screen, QPoint(0, 0)), w->size());
    };
    QRect cards;
    for (tappable* t : screen.findChildren<tappable*>()) cards |= rectIn(t);
    ASSERT_FALSE(cards.isEmpty());
    auto* next = screen.findChild<QPushButton*>("setupContinue");
    ASSERT_NE(next, nullptr);
    EXPECT_LE(next->width(), cards.width());
    EXPECT_EQ(rectIn(next).left(), cards.left());
    QLabel* intro = nullptr;
    for (QLabel* l : screen.findChildren<QLabel*>()) {
      if (l->text().startsWith("Kovra Relay runs differently")) intro = l;
    }
    ASSERT_NE(intro, nullptr);
    EXPECT_LE(intro->width(), cards.width());
    EXPECT_GE(intro->height(), intro->heightForWidth(intro->width()));  // no line cut off
  }
}

}  // namespace
}  // namespace tavix::app
