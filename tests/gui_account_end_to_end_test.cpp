// The desktop program end to end against the fake control server: start-up from a temporary
// configuration, browser sign-in through the real loopback callback (the "browser" is a script
// set as $BROWSER that fetches the sign-in URL and follows the redirect), the signed-in shell
// with the server's deployments, tabs, the organisation switch, sign-out; the pasted-code road;
// a token the server rejects at start, and one it takes again after a refresh; and quitting
// during a client-role run against the test relay.
//
// Each test runs the whole start-up (runApp) and drives the shown window with synthetic input.
// With TAVIX_SHOTS_DIR set, the screens passed on the way are written there as PNG files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/kit/tappable.h"
#include "app/kit/theme.h"
#include "app/relay/relay_tab.h"
#include "app/screen_px.h"
#include "app/shell/popup.h"
#include "app/shell/render.h"
#include "app/shell/run_app.h"
#include "appcore/account_support_test.h"
#include "appcore/names.h"
#include "appcore/role_file.h"
#include "cliconfig/context.h"
#include "cliconfig/support_test.h"
#include "fixtures/fake_control_server.h"
#include "fixtures/relay/relay.h"

namespace tavix::app {
namespace {

namespace fs = std::filesystem;
using cliconfig::testing::ReadText;
using cliconfig::testing::ScopedEnv;
using cliconfig::testing::TempDir;
using cliconfig::testing::WriteText;
using testfixtures::FakeControlServer;

constexpr int kWaitMs = 20000;

// A temporary user configuration (role file, config.json naming the fake server, tokens in
// credentials.json only) and a browser script.
class Machine {
 public:
  explicit Machine(const FakeControlServer& server, const std::string& browser = "fetch") {
    env_.Set("XDG_CONFIG_HOME", dir_.path().c_str());
    env_.Set("TAVIX_CONFIG_DIR", (dir_.path() / "kovra").c_str());
    env_.Set("TAVIX_NO_KEYRING", "1");
    env_.Set("TAVIX_GUI_PREVIEW", nullptr);
    env_.Set("TAVIX_GUI_SCREENSHOT", nullptr);
    WriteText(dir_.path() / "tavix" / "role", "client");
    WriteText(dir_.path() / "kovra" / "config.json", R"({"servers":[{"name":"Local","url":")" +
                                                         server.URL() +
                                                         R"("}],"active_server":"Local"})");
    const fs::path script = dir_.path() / "browser.sh";
    if (browser == "fetch") {
      // Fetches the sign-in page and follows the server's redirect to the loopback callback.
      WriteText(script,
                "#!/bin/sh\nexec /usr/bin/python3 -c 'import sys, urllib.request; "
                "urllib.request.urlopen(sys.argv[1], timeout=20).read()' \"$1\"\n");
    } else {
      // A browser that opens and is never finished by the user.
      WriteText(script, "#!/bin/sh\nexit 0\n");
    }
    fs::permissions(script, fs::perms(0755));
    env_.Set("BROWSER", browser == "none" ? "/nonexistent/browser" : script.c_str());
  }
  const fs::path& dir() const { return dir_.path(); }
  std::string credentials() const { return ReadText(dir_.path() / "kovra" / "credentials.json"); }
  std::string logFile() const { return ReadText(dir_.path() / "tavix" / "tavix-gui.log"); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

QWidget* window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(w) != nullptr) return w;
  }
  return nullptr;
}

// The visible label showing exactly `text`.
QLabel* label(const QString& text) {
  QWidget* w = window();
  if (w == nullptr) return nullptr;
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (l->text() == text && l->isVisible()) return l;
  }
  return nullptr;
}

QLabel* labelStartingWith(const QString& prefix) {
  QWidget* w = window();
  if (w == nullptr) return nullptr;
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (l->text().startsWith(prefix) && l->isVisible()) return l;
  }
  return nullptr;
}

bool waitFor(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, kWaitMs); }

// Waits until the log file holds `text` followed by its line end. Lines reach the file from the
// log's own drain task some time after they are logged: a test reads a line only once it is there.
bool logged(const Machine& machine, const std::string& text) {
  return waitFor([&] {
    const std::string log = machine.logFile();
    const size_t at = log.find(text);
    return at != std::string::npos && log.find('\n', at) != std::string::npos;
  });
}

// Clicks the tappable (or push button) around the visible label `text`.
bool click(const QString& text) {
  if (!waitFor([&] { return label(text) != nullptr; })) return false;
  for (QWidget* w = label(text); w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<tappable*>(w) != nullptr || qobject_cast<QPushButton*>(w) != nullptr) {
      QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
      return true;
    }
  }
  return false;
}

bool clickButton(const QString& text) {
  QWidget* w = window();
  for (QPushButton* b : w->findChildren<QPushButton*>()) {
    if (b->text() == text && b->isVisible()) {
      QTest::mouseClick(b, Qt::LeftButton);
      return true;
    }
  }
  return false;
}

// The window as a PNG named `name`, with a pop-up window drawn over it where it stands.
void shot(const char* name, QWidget* popup = nullptr) {
  const QByteArray dir = qgetenv("TAVIX_SHOTS_DIR");
  if (dir.isEmpty() || window() == nullptr) return;
  QTest::qWait(300);  // let layouts and paints settle
  QPixmap image = window()->grab();
  if (popup != nullptr) {
    QPainter painter(&image);
    painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window()->mapToGlobal(QPoint(0, 0)),
                       popup->grab());
  }
  image.save(QString::fromUtf8(dir) + "/" + name + ".png", "PNG");
}

// Runs the program with `drive` as its user; the window is closed when the drive ends, unless
// the drive has quit the program itself.
void runWithUser(const std::function<void(ui&)>& drive, bool closeAfter = true) {
  char arg0[] = "tavix-gui";
  char* argv[] = {arg0, nullptr};
  runApp(1, argv, [&](ui& u) {
    QTimer::singleShot(0, [&u, drive, closeAfter] {
      drive(u);
      if (QWidget* w = window(); w != nullptr && closeAfter) w->close();
    });
  });
}

// Stored tokens for the fake server's "Local" entry.
void storeTokens(const Machine& machine, const std::string& access, const std::string& refresh) {
  WriteText(machine.dir() / "kovra" / "credentials.json",
            R"({"servers":{"Local":{"access_token":")" + access + R"(","refresh_token":")" +
                refresh + R"(","user_id":"user-1","user_email":"user-1@example.com"}}})");
  fs::permissions(machine.dir() / "kovra" / "credentials.json", fs::perms(0600));
}

// The bearer tokens the fake server saw on `path`, in order.
std::vector<std::string> bearersOn(const FakeControlServer& server, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests()) {
    if (r.path == path) out.push_back(r.Header("Authorization"));
  }
  return out;
}

TEST(GuiAccountEndToEnd, BrowserSignInShellTabsOrganisationSwitchAndSignOut) {
  FakeControlServer server;
  Machine machine(server);
  runWithUser([&](ui& u) {
    ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
    shot("signin-start");
    ASSERT_TRUE(click("Continue with Google"));

    // The browser script went through the real loopback callback: signed in, on the shell.
    ASSERT_TRUE(
        waitFor([&] { return u.account.signedIn() && label("Connect & Relay") != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return u.account.deployments().size() == 1; }));
    EXPECT_EQ(u.account.deployments()[0].ID, "dep-1");
    EXPECT_EQ(u.account.deployments()[0].Name, "North field");
    EXPECT_EQ(u.account.selectedDep(), 0);
    // The deployment is listed on screen; its menu opens in the window, under the chooser.
    ASSERT_TRUE(waitFor([] { return label("North field") != nullptr; }));
    ASSERT_TRUE(click("North field"));
    ASSERT_TRUE(waitFor([&] { return !u.activePopup.isNull() && u.activePopup->isVisible(); }));
    shot("deployment-menu");
    hidePopup(u);
    ASSERT_TRUE(waitFor([] { return labelStartingWith("Connected") != nullptr; }));
    ASSERT_TRUE(waitFor([] { return label("Ada Field") != nullptr; }));  // profile name
    EXPECT_NE(machine.credentials().find(FakeControlServer::kAccessToken), std::string::npos);
    shot("shell-relay");

    for (const char* tab : {"Divevu Vize", "Local Sim", "Connect & Relay"}) {
      ASSERT_TRUE(click(tab)) << tab;
      ASSERT_TRUE(waitFor([&] { return label(tab) != nullptr && label(tab)->font().bold(); }))
          << tab;
      if (std::string(tab) == "Divevu Vize") shot("shell-mesh");
      if (std::string(tab) == "Local Sim") shot("shell-sim");
    }
    EXPECT_EQ(appcore::tabKeyText(u.tabKey), "relay");

    // Two organisations: the switcher names none active (the token carries no claim); the menu
    // switches on the server and loads everything again.
    ASSERT_TRUE(waitFor([] { return label("Switch org") != nullptr; }));
    ASSERT_TRUE(click("Switch org"));
    ASSERT_TRUE(waitFor([] { return label("Lab") != nullptr; }));
    shot("org-menu");
    ASSERT_TRUE(click("Lab"));
    ASSERT_TRUE(waitFor([&] {
      return machine.logFile().find("[cfg] switched org \u2192 org-2") != std::string::npos;
    }));
    EXPECT_EQ(server.CountPath("/orgs/org-2/switch"), 1u);
    // The list is loaded again and the deployment stays selected by its id.
    ASSERT_TRUE(waitFor(
        [&] { return u.account.deployments().size() == 1 && u.account.selectedDep() == 0; }));
    EXPECT_EQ(u.account.selectedDepID(), "dep-1");

    ASSERT_TRUE(click("Sign out"));
    ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
    EXPECT_FALSE(u.account.signedIn());
    EXPECT_EQ(machine.credentials().find(FakeControlServer::kAccessToken), std::string::npos);
    for (const char* line :
         {"opening browser for sign-in", "loaded 1 deployment(s)", "signed out"}) {
      EXPECT_TRUE(logged(machine, line)) << line;
    }
  });
  const std::string log = machine.logFile();
  EXPECT_EQ(log.find(FakeControlServer::kAccessToken), std::string::npos);
  // Standard error goes into the log file: sanitizer reports would be there.
  EXPECT_EQ(log.find("runtime error:"), std::string::npos);
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos);
}

TEST(GuiAccountEndToEnd, PastedCodeWhenTheBrowserCannotOpen) {
  FakeControlServer server;
  Machine machine(server, "none");
  runWithUser([&](ui& u) {
    ASSERT_TRUE(click("Continue with Google"));
    // The opener failed: the card shows the link to open by hand and the paste form.
    ASSERT_TRUE(waitFor([] { return label("Copy link") != nullptr; }));
    EXPECT_EQ(u.account.signInPhase(), appcore::SignInPhase::kPaste);
    EXPECT_TRUE(u.account.signInURL().starts_with(server.URL() + "/authorize"));
    shot("signin-paste-link");

    auto* entry = window()->findChild<QLineEdit*>(QStringLiteral("pasteCode"));
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry, "   ");
    ASSERT_TRUE(clickButton("Sign in"));  // only spaces: nothing is sent
    QTest::qWait(200);
    EXPECT_EQ(server.CountPath("/cli/token/exchange-paste"), 0u);

    entry->clear();
    QTest::keyClicks(entry, QString("  ") + FakeControlServer::kPasteCode + " ");
    ASSERT_TRUE(clickButton("Sign in"));
    ASSERT_TRUE(
        waitFor([&] { return u.account.signedIn() && label("Connect & Relay") != nullptr; }));
    EXPECT_EQ(server.CountPath("/cli/token/exchange-paste"), 1u);
    EXPECT_TRUE(logged(machine, "sign-in: browser open failed"));
  });
}

TEST(GuiAccountEndToEnd, WaitingPhaseAndBackToTheStart) {
  FakeControlServer server;
  Machine machine(server, "idle");
  runWithUser([&](ui& u) {
    ASSERT_TRUE(click("Continue with Google"));
    ASSERT_TRUE(waitFor([] { return label("Opening your browser\u2026") != nullptr; }));
    shot("signin-waiting");
    ASSERT_TRUE(click("Browser didn't bring you back? Paste the code"));
    ASSERT_TRUE(waitFor([] { return label("\u2190 Back to Google sign-in") != nullptr; }));
    EXPECT_EQ(u.account.signInPhase(), appcore::SignInPhase::kPaste);
    EXPECT_EQ(label("Copy link"), nullptr);  // the browser did open: no link row
    shot("signin-paste");
    ASSERT_TRUE(click("\u2190 Back to Google sign-in"));
    ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
    EXPECT_EQ(u.account.signInPhase(), appcore::SignInPhase::kStart);
  });
}

TEST(GuiAccountEndToEnd, RejectedTokenAtStartEndsOnTheSignInScreen) {
  FakeControlServer server;
  Machine machine(server);
  // Stored tokens the server no longer accepts, with a refresh token it refuses too.
  WriteText(machine.dir() / "kovra" / "credentials.json",
            R"({"servers":{"Local":{"access_token":"revoked","refresh_token":"revoked-too",)"
            R"("user_email":"user-1@example.com"}}})");
  fs::permissions(machine.dir() / "kovra" / "credentials.json", fs::perms(0600));
  runWithUser([&](ui& u) {
    ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
    EXPECT_FALSE(u.account.signedIn());
    EXPECT_EQ(server.CountPath("/cli/token/refresh"), 1u);
    EXPECT_TRUE(logged(machine, "re-authentication required"));
  });
}

// The start-up log names the control server by its host, never by the user name or password its
// configured URL may carry.
TEST(GuiAccountEndToEnd, StartUpLogNamesTheServerHostOnly) {
  FakeControlServer server;
  Machine machine(server);
  std::string url = server.URL();
  url.insert(url.find("://") + 3, "opname7:Pw/9@");
  WriteText(machine.dir() / "kovra" / "config.json",
            R"({"servers":[{"name":"Local","url":")" + url + R"("}],"active_server":"Local"})");
  runWithUser([&](ui&) {
    ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
    ASSERT_TRUE(logged(machine, "[cfg] control server = "));
  });
  const std::string log = machine.logFile();
  const size_t at = log.find("[cfg] control server = ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at, log.find('\n', at) - at), "[cfg] control server = 127.0.0.1");
}

// A config.json that does not load: the program starts on the built-in server, says so in an
// error line of the log (and so of the console) and on the sign-in screen, naming the file and the
// cause, and leaves the file as it was.
TEST(GuiAccountEndToEnd, AConfigThatDoesNotLoadIsNamedInTheLog) {
  FakeControlServer server;
  Machine machine(server);
  const fs::path config = machine.dir() / "kovra" / "config.json";
  const std::string damaged(4u << 20, '[');
  WriteText(config, damaged);
  runWithUser([&](ui&) {
    ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
    EXPECT_NE(labelStartingWith("The settings file"), nullptr);
    EXPECT_TRUE(logged(machine, "[cfg] error: cannot load " + config.string() +
                                    ": parse config.json: nesting deeper than 64 levels"))
        << machine.logFile();
    EXPECT_TRUE(logged(
        machine, "[cfg] control server = " + appcore::hostOnly(cliconfig::DefaultServerURL())))
        << machine.logFile();
  });
  EXPECT_EQ(ReadText(config), damaged);
}

// An access token the server no longer takes, with a refresh token it does: the fetches beside
// the probe fail with 401 while the probe refreshes the token (answered late on purpose, so the
// fetches fail first); once the probe finds the server answering they are made again and the
// window shows the name, the deployments and the organisation switcher.
TEST(GuiAccountEndToEnd, FetchesThatFailedBeforeATokenRefreshAreMadeAgain) {
  FakeControlServer server;
  Machine machine(server);
  storeTokens(machine, "expired-access", FakeControlServer::kRefreshToken);
  server.Delay("/cli/token/refresh", std::chrono::milliseconds(1500));
  runWithUser([&](ui& u) {
    ASSERT_TRUE(waitFor([&] { return u.account.deployments().size() == 1; }));
    ASSERT_TRUE(waitFor([] { return label("Ada Field") != nullptr; }));
    ASSERT_TRUE(waitFor([] { return label("Switch org") != nullptr; }));
    ASSERT_TRUE(waitFor([] { return labelStartingWith("Connected") != nullptr; }));
    EXPECT_TRUE(u.account.signedIn());
    EXPECT_EQ(label("No deployments — refresh"), nullptr);
    EXPECT_TRUE(logged(machine, "[auth] refreshed expired access token for 127.0.0.1"));
  });
  EXPECT_EQ(server.CountPath("/cli/token/refresh"), 1u);
  // The organisations were asked for with the old token, refused, and asked for again.
  const auto orgs = bearersOn(server, "/api/orgs");
  ASSERT_GE(orgs.size(), 2u);
  EXPECT_EQ(orgs.front(), "Bearer expired-access");
  EXPECT_EQ(orgs.back(), std::string("Bearer ") + FakeControlServer::kAccessToken);
}

// The control server's bar text, or "" while no bar is shown.
QString serverStatus() {
  QWidget* w = window();
  if (w == nullptr) return {};
  for (QLabel* l : w->findChildren<QLabel*>(QStringLiteral("serverStatus"))) {
    if (l->isVisible()) return l->text();
  }
  return {};
}

// The server the probe found answering goes away. A request that then gets no answer ("Start
// tunnel" asking for the connection details) turns the bar from "Connected" at once, and the
// probe's retry loop finds the server again once it is back where it was.
TEST(GuiAccountEndToEnd, TheServerBarFollowsAServerThatStopsAnswering) {
  auto server = std::make_unique<FakeControlServer>();
  const int port = server->Port();
  Machine machine(*server);
  storeTokens(machine, FakeControlServer::kAccessToken, FakeControlServer::kRefreshToken);
  runWithUser([&](ui& u) {
    ASSERT_TRUE(waitFor([] { return label("North field") != nullptr; }));
    ASSERT_TRUE(waitFor([] { return serverStatus().startsWith("Connected"); }));
    ASSERT_FALSE(u.account.probeRunning());

    server.reset();
    ASSERT_TRUE(click("Start tunnel"));
    ASSERT_TRUE(logged(machine, "connection-info failed: "));
    EXPECT_TRUE(waitFor([] { return serverStatus() == "Disconnected \u00b7 retrying"; }))
        << serverStatus().toStdString();
    EXPECT_EQ(appcore::relayStateText(u.relay.relayState()), "idle");

    server = std::make_unique<FakeControlServer>(port);
    EXPECT_TRUE(waitFor([] { return serverStatus().startsWith("Connected \u00b7 "); }))
        << serverStatus().toStdString();
    EXPECT_GE(server->CountPath("/me"), 1u);
  });
}

// Every start of the program fits its own scale, also when it is not the process's first (the
// screenshots of the sign-in phases come from such later starts); a scale the user set before
// the start wins at every start. At a display of the design size or larger the fit is 1; the
// test is also run on a smaller screen (tests/CMakeLists.txt).
TEST(GuiAccountEndToEnd, EachStartFitsItsOwnScale) {
  FakeControlServer server;
  Machine machine(server);
  auto kitScaleOfAStart = [] {
    double got = 0;
    runWithUser([&](ui&) {
      ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
      got = kitScale();
    });
    return got;
  };
  const double fitted = std::min(std::stod(fitScale()), 1.0);
  for (int start = 1; start <= 3; ++start) {
    EXPECT_DOUBLE_EQ(kitScaleOfAStart(), fitted) << "start " << start;
  }
  ScopedEnv user;
  user.Set("QT_SCALE_FACTOR", "0.8");
  for (int start = 1; start <= 2; ++start) {
    EXPECT_DOUBLE_EQ(kitScaleOfAStart(), 0.8) << "start " << start << " at the user's scale";
  }
}

// A first run: the start-up lines are written before the machine has a role, and the line that
// names the role waits for the setup screen. The console and the log file name the role chosen.
TEST(GuiAccountEndToEnd, FirstRunStartUpLinesNameTheChosenRole) {
  FakeControlServer server;
  Machine machine(server);
  fs::remove(machine.dir() / "tavix" / "role");
  auto roleLines = [](const ui& u) {
    std::vector<std::string> out;
    for (const auto& l : u.consoleLog->lines()) {
      if (l.src == "relay" && l.msg.starts_with("role=")) out.push_back(l.msg);
    }
    return out;
  };
  runWithUser([&](ui& u) {
    ASSERT_TRUE(waitFor([] { return label("Where is this machine?") != nullptr; }));
    ASSERT_TRUE(click("In the field"));
    ASSERT_TRUE(clickButton("Continue"));
    ASSERT_TRUE(waitFor([] { return label("Continue with Google") != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return !roleLines(u).empty(); }));
    EXPECT_EQ(roleLines(u), std::vector<std::string>{"role=proxy \u00b7 signedout"});
    EXPECT_TRUE(logged(machine, "[relay] role=proxy \u00b7 signedout")) << machine.logFile();
  });
  const std::string log = machine.logFile();
  EXPECT_EQ(log.find("role= "), std::string::npos) << log;
}

// An organisation switch that the server took but whose token re-issue failed with 401: the
// window and config.json stay on the old organisation while the server has moved the session to
// the new one. The next refresh of the list is refused on the old token; the probe gets a token
// for the new organisation, and the fetches made again read the name and the organisations with
// the list, so the account block, the list and config.json all name the new organisation.
TEST(GuiAccountEndToEnd, AFailedOrganisationSwitchAndARefreshAgreeOnOneOrganisation) {
  FakeControlServer server;
  Machine machine(server);
  const std::string oldToken = appcore::testing::TokenWithOrg("org-1");
  const std::string newToken = appcore::testing::TokenWithOrg("org-2");
  server.AcceptAccessToken(oldToken);
  server.AcceptAccessToken(newToken);
  storeTokens(machine, oldToken, FakeControlServer::kRefreshToken);
  server.Override("/me", {200, R"({"user_id":"user-1","email":"user-1@example.com",
      "display_name":"Ada Field","memberships":[
      {"org_id":"org-1","tenant_id":"tenant-1","team_id":"team-1"},
      {"org_id":"org-2","tenant_id":"tenant-2","team_id":"team-2"}]})"});
  server.Override("/tenants/tenant-2/deployments",
                  {200, R"({"deployments":[{"id":"dep-2","tenant_id":"tenant-2",)"
                        R"("label":"South field","status":"active"}]})"});
  server.Override("/cli/token/refresh",
                  {401, R"({"error":{"code":"refresh_invalid","message":"rejected"}})"});
  auto context = [] {
    auto c = cliconfig::LoadContext();
    return c ? *c : cliconfig::Context{};
  };
  runWithUser([&](ui& u) {
    ASSERT_TRUE(waitFor([] { return label("North field") != nullptr; }));
    ASSERT_TRUE(click("Field Ops"));  // the switcher names the token's organisation
    ASSERT_TRUE(click("Lab"));
    ASSERT_TRUE(waitFor([&] {
      return machine.logFile().find("switch org: re-mint after switch failed") != std::string::npos;
    }));
    EXPECT_EQ(server.CountPath("/orgs/org-2/switch"), 1u);
    ASSERT_TRUE(waitFor([] { return label("Field Ops") != nullptr; }));
    EXPECT_EQ(u.account.selectedDepID(), "dep-1");
    EXPECT_EQ(context().OrgID, "org-1");

    // The server moved the session: it refuses the old token and re-issues for the new
    // organisation. The deployment card's refresh:
    server.RevokeAccessToken(oldToken);
    server.Override(
        "/cli/token/refresh",
        {200, R"({"access_token":")" + newToken +
                  R"(","access_token_expires_at":4102444800,)"
                  R"("refresh_token":"refresh-1","refresh_token_expires_at":4102444800,)"
                  R"("user_id":"user-1","email":"user-1@example.com"})"});
    u.relayTab->hooks.fetchDeployments();
    ASSERT_TRUE(waitFor([&] { return u.account.selectedDepID() == "dep-2"; }));
    EXPECT_TRUE(waitFor([] { return label("Lab") != nullptr && label("Field Ops") == nullptr; }))
        << "the account block still names the old organisation";
    EXPECT_NE(label("South field"), nullptr);
    EXPECT_EQ(context().OrgID, "org-2");
    EXPECT_EQ(context().TenantID, "tenant-2");
  });
  EXPECT_EQ(machine.logFile().find(newToken), std::string::npos);
}

// Quitting while a client-role run is live ends it as "Stop tunnel" does: the relay hears the
// goodbye, whether the window was closed or the process was asked to terminate.
TEST(GuiAccountEndToEnd, QuitDuringAClientRunSaysGoodbyeToTheRelay) {
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "window closed");
    tavix::testing::Relay::Options opts;
    opts.session_id = 0x1a2b3c4d;
    opts.api_key =
        std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
    auto relay = tavix::testing::Relay::Start(opts);
    ASSERT_TRUE(relay);
    FakeControlServer server;
    server.Override("/api/deployments/dep-1/connection-info",
                    {200, R"({"server_address":")" + (*relay)->Address() +
                              R"(","session_id_hex":"0x1a2b3c4d",)"
                              R"("api_key_hex":"00112233445566778899aabbccddeeff"})"});
    Machine machine(server);
    storeTokens(machine, FakeControlServer::kAccessToken, FakeControlServer::kRefreshToken);
    runWithUser(
        [&](ui& u) {
          // The client's fixed local ports may be taken on a test machine: the relay tab is
          // made again with loopback port 0, and the shell drawn over it.
          u.relayTab = std::make_unique<RelayTab>(
              u, appcore::SessionTimings{}, [](appcore::SessionHooks& h) {
                h.adjustClientConfig = [](clientrun::Config& c) {
                  c.MavlinkListen = "127.0.0.1:0";
                  c.RTSPListen = "127.0.0.1:0";
                };
              });
          connectShell(u);
          u.relay.loadDroneConfig();
          render(u);
          ASSERT_TRUE(waitFor([] { return label("North field") != nullptr; }));
          ASSERT_TRUE(click("Start tunnel"));
          ASSERT_TRUE(waitFor([&] { return (*relay)->Registered(tavix::testing::kRoleClient); }));
          ASSERT_TRUE(
              waitFor([&] { return appcore::relayStateText(u.relay.relayState()) == "relaying"; }));
          if (bySignal) {
            ASSERT_EQ(::raise(SIGTERM), 0);
          }
        },
        !bySignal);
    EXPECT_TRUE(
        (*relay)->WaitMessage(tavix::testing::Relay::OfType(tavix::testing::kRoleClient,
                                                            tavix::testing::wire::kDisconnect),
                              std::chrono::seconds(5)));
  }
}

}  // namespace
}  // namespace tavix::app
