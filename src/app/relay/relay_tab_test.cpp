// The relay column with real parts: clicking its buttons runs real endpoints against the test
// relay, with connection details from the fake control server over HTTP on loopback.
#include "app/relay/relay_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <memory>
#include <thread>

#include "app/kit/focus_ring.h"
#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/tappable.h"
#include "app/relay/pump_support_test.h"
#include "app/run_on_ui.h"
#include "app/testing/keyboard_test.h"
#include "app/testing/kit_scale_test.h"
#include "app/testing/widget_finders_test.h"
#include "app/ui.h"
#include "appcore/log_line.h"
#include "appcore/session_support_test.h"
#include "base/net.h"
#include "clilog/clilog.h"

namespace tavix::app {
namespace {

using namespace std::chrono_literals;
using tavix::testing::kRoleClient;
using tavix::testing::kRoleProxy;
using tavix::testing::Relay;
namespace wire = tavix::testing::wire;

using testing::buttonWithText;
using testing::click;
using testing::labelWithText;
using testing::pumpFor;
using testing::pumpUntil;

// A window with the ui record and the relay column, wired to the test world.
struct Window {
  explicit Window(appcore::testing::SessionWorld& world, std::string role,
                  std::function<proxyrun::WallTime()> clock = {},
                  std::function<proxyrun::WallTime()> uptimeClock = {},
                  const std::function<void(appcore::SessionTimings&)>& adjustTimings = {}) {
    u.relay.setRole(appcore::parseRole(role));
    u.account.setServer(world.server().URL());
    serverapi::Deployment dep;
    dep.ID = "dep-1";
    dep.Name = "North field";
    dep.Status = "active";
    u.account.setDeployments({dep}, 0);
    u.relay.setRelayState(appcore::RelayState::kIdle);
    appcore::SessionTimings t;
    t.proxy.statusEmitInterval = 100ms;
    t.client.statusEmitInterval = 100ms;
    t.liveness.poll = 50ms;
    t.livenessClock = std::move(clock);
    t.uptimeClock = std::move(uptimeClock);
    if (adjustTimings) adjustTimings(t);
    u.relayTab = std::make_unique<RelayTab>(u, t, [](appcore::SessionHooks& h) {
      h.adjustProxyConfig = [](proxyrun::Config& c) { c.MavlinkListen = "127.0.0.1:0"; };
      h.adjustClientConfig = [](clientrun::Config& c) {
        c.MavlinkListen = "127.0.0.1:0";
        c.RTSPListen = "127.0.0.1:0";
      };
    });
    u.relay.loadDroneConfig();
    win.setCentralWidget(u.relayTab->relayLeftPanelBody());
    win.resize(462, 1000);
    win.show();
  }
  ~Window() {
    u.relayTab.reset();  // joins the session's tasks while the window lives
  }
  QWidget* status() { return u.statusHost; }
  std::string state() { return std::string(appcore::relayStateText(u.relay.relayState())); }

  uiThreadGate gate;
  QMainWindow win;
  ui u{qApp, &win};
};

TEST(RelayTab, ProxyStartRegistersAndStopReturnsToIdle) {
  appcore::testing::SessionWorld world;
  // The run time stands still, so however slowly the run comes up it reads "00:00".
  const proxyrun::WallTime frozen = std::chrono::system_clock::now();
  Window w(world, "proxy", {}, [frozen] { return frozen; });
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "DRONE LINK"), nullptr);
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "North field"), nullptr);
  click(buttonWithText(w.status(), "Start tunnel"));
  EXPECT_EQ(w.state(), "connecting");
  EXPECT_NE(buttonWithText(w.status(), "Cancel"), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.state() == "relaying"; }));
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(wire::kRegister), 10s));
  ASSERT_TRUE(pumpUntil(
      [&] { return world.relay().Registered(kRoleProxy) && w.u.relayTab->session().cloudUp(); }));
  EXPECT_NE(labelWithText(w.status(), "Relaying"), nullptr);
  EXPECT_NE(w.u.relayTab->session().runCancel(), nullptr);
  // The sub text is the run time; a real run has no round-trip figure (only the preview does).
  bool upShown = false;
  for (QLabel* l : w.status()->findChildren<QLabel*>()) upShown |= l->text().startsWith("up 00:0");
  EXPECT_TRUE(upShown);
  // No client has joined: the strip waits for the far end rather than calling it connected.
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "Cloud connected · waiting for command post"),
            nullptr);
  EXPECT_EQ(labelWithText(w.u.relayLeftHost, "Command post connected on the far end"), nullptr);

  click(buttonWithText(w.status(), "Stop tunnel"));
  EXPECT_EQ(w.state(), "idle");
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kRoleProxy, wire::kDisconnect), 10s));
  pumpFor(200ms);
  EXPECT_FALSE(world.relay().Registered(kRoleProxy));
  EXPECT_NE(labelWithText(w.status(), "Idle"), nullptr);
  EXPECT_EQ(w.u.relayTab->session().runCancel(), nullptr);
}

TEST(RelayTab, ClientStartRegistersAndStopReturnsToIdle) {
  appcore::testing::SessionWorld world;
  Window w(world, "client");
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "127.0.0.1:14551"), nullptr);
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "127.0.0.1:5554"), nullptr);
  click(buttonWithText(w.status(), "Start tunnel"));
  ASSERT_TRUE(pumpUntil([&] { return w.state() == "relaying"; }));
  ASSERT_TRUE(pumpUntil(
      [&] { return world.relay().Registered(kRoleClient) && w.u.relayTab->session().cloudUp(); }));
  EXPECT_NE(labelWithText(w.status(), "Relaying"), nullptr);
  click(buttonWithText(w.status(), "Stop tunnel"));
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kRoleClient, wire::kDisconnect), 10s));
  pumpFor(200ms);
  EXPECT_EQ(w.state(), "idle");
  EXPECT_FALSE(world.relay().Registered(kRoleClient));
}

// The card is rebuilt only on changes; its run time still moves once a second, in place.
TEST(RelayTab, UptimeMovesWhileRelaying) {
  appcore::testing::SessionWorld world;
  Window w(world, "client");
  click(buttonWithText(w.status(), "Start tunnel"));
  ASSERT_TRUE(
      pumpUntil([&] { return w.state() == "relaying" && w.u.relayTab->session().cloudUp(); }));
  QPointer<QLabel> sub = w.status()->findChild<QLabel*>(QStringLiteral("statusSub"));
  ASSERT_NE(sub, nullptr);
  const QString first = sub->text();
  EXPECT_TRUE(first.startsWith("up 00:0")) << first.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return sub && sub->text() != first; }, 3s));
  EXPECT_TRUE(sub->text().startsWith("up 00:0")) << sub->text().toStdString();

  click(buttonWithText(w.status(), "Stop tunnel"));
  EXPECT_EQ(w.state(), "idle");
  QLabel* idle = w.status()->findChild<QLabel*>(QStringLiteral("statusSub"));
  ASSERT_NE(idle, nullptr);
  pumpFor(1200ms);
  EXPECT_EQ(idle->text(), "Ready to relay");
}

// The colour the status card's dot is drawn in: the pixel at its centre.
QColor statusDot(QWidget* status) {
  auto* dot = status->findChild<QWidget*>(QStringLiteral("statusDot"));
  if (dot == nullptr) return {};
  const QImage image = dot->grab().toImage();
  return image.pixelColor(image.rect().center());
}

// A relay outage in the middle of a run: while the relay does not answer, the card is amber and
// says the run is reconnecting (never green "Relaying"), with "Stop tunnel" still there; once
// the relay answers again it is green "Relaying" again. The session notices the silence after
// its silence limit, and the run answered again within one more (the attempt made while the
// relay was silent ends first): seconds here, so that no stall of a loaded machine between
// keepalives looks like an outage the test did not make. The card follows the session, so each
// check waits for the card itself.
TEST(RelayTab, StatusCardThroughARelayOutage) {
  for (const std::string role : {"proxy", "client"}) {
    SCOPED_TRACE(role);
    appcore::testing::SessionWorld world;
    Window w(world, role, {}, {}, [](appcore::SessionTimings& t) {
      for (relaysession::Timings* s : {static_cast<relaysession::Timings*>(&t.proxy),
                                       static_cast<relaysession::Timings*>(&t.client)}) {
        s->keepaliveInterval = 200ms;
        s->serverSilenceTimeout = 3s;
        s->initialBackoff = 50ms;
        s->maxBackoff = 200ms;
        s->reconnectPause = 50ms;
      }
    });
    auto word = [&](const char* text) { return labelWithText(w.status(), text) != nullptr; };
    auto dotIs = [&](const QColor& c) {
      return pumpUntil([&] { return statusDot(w.status()) == c; }, 5s);
    };
    click(buttonWithText(w.status(), "Start tunnel"));
    ASSERT_TRUE(pumpUntil([&] { return w.u.relayTab->session().cloudUp() && word("Relaying"); }));
    EXPECT_TRUE(dotIs(colGreen)) << statusDot(w.status()).name().toStdString();

    world.relay().SetSilent(true);
    ASSERT_TRUE(pumpUntil([&] { return !w.u.relayTab->session().cloudUp(); }, 30s));
    EXPECT_TRUE(pumpUntil([&] { return word("Reconnecting…"); }, 5s));
    EXPECT_EQ(w.state(), "relaying");  // the run is live throughout
    EXPECT_FALSE(word("Relaying"));
    EXPECT_TRUE(dotIs(colAmber)) << statusDot(w.status()).name().toStdString();
    EXPECT_NE(buttonWithText(w.status(), "Stop tunnel"), nullptr);
    EXPECT_TRUE(pumpUntil(
        [&] {
          return labelWithText(w.u.relayLeftHost, role == "proxy"
                                                      ? "Linking to command post…"
                                                      : "Linking to field proxy…") != nullptr;
        },
        5s));

    world.relay().SetSilent(false);
    ASSERT_TRUE(pumpUntil([&] { return w.u.relayTab->session().cloudUp(); }, 30s));
    EXPECT_TRUE(pumpUntil([&] { return word("Relaying"); }, 5s));
    EXPECT_FALSE(word("Reconnecting…"));
    EXPECT_TRUE(dotIs(colGreen)) << statusDot(w.status()).name().toStdString();
    // A detail of the outage gives way to the run time once nothing is retrying any more.
    EXPECT_TRUE(pumpUntil(
        [&] {
          QLabel* sub = w.status()->findChild<QLabel*>(QStringLiteral("statusSub"));
          return sub != nullptr && sub->text().startsWith("up ");
        },
        5s));
    click(buttonWithText(w.status(), "Stop tunnel"));
    EXPECT_EQ(w.state(), "idle");
  }
}

// The control server accepts the request and never answers: "Cancel" during the fetch returns
// to idle and nothing ever registers.
TEST(RelayTab, CancelDuringTheFetchStartsNothing) {
  appcore::testing::SessionWorld world;
  auto silent = base::net::TCPListener::Listen(*base::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(silent);
  Window w(world, "proxy");
  w.u.account.setServer("http://" + (*silent)->LocalAddr().ToString());
  click(buttonWithText(w.status(), "Start tunnel"));
  auto held = (*silent)->Accept(5s);  // the request is in
  ASSERT_TRUE(held);
  click(buttonWithText(w.status(), "Cancel"));
  EXPECT_EQ(w.state(), "idle");
  pumpFor(300ms);
  EXPECT_EQ(w.state(), "idle");
  EXPECT_EQ(w.u.relayTab->session().runCancel(), nullptr);
  EXPECT_EQ(world.relay().Count(Relay::OfType(wire::kRegister)), 0u);
  EXPECT_NE(buttonWithText(w.status(), "Start tunnel"), nullptr);
}

// A proxy stuck without connection attempts shows "Unreachable" while its run is still live;
// "Retry" ends that run and starts exactly one new one.
TEST(RelayTab, RetryWhileLiveLeavesOneRun) {
  appcore::testing::SessionWorld world;
  world.AnswerConnectionInfo("127.0.0.1:99999", "0x1a2b3c4d");  // every connect fails
  std::atomic<bool> late{true};
  Window w(world, "proxy", [&late] {
    return std::chrono::system_clock::now() + (late ? std::chrono::seconds(181) : 0s);
  });
  click(buttonWithText(w.status(), "Start tunnel"));
  ASSERT_TRUE(pumpUntil([&] { return w.state() == "unreachable"; }));
  EXPECT_NE(labelWithText(w.status(), "Unreachable"), nullptr);
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "Can't reach the cloud relay"), nullptr);
  EXPECT_NE(w.u.relayTab->session().runCancel(), nullptr);  // the run is still live

  late = false;
  world.AnswerConnectionInfo(world.relay().Address(), "0x1a2b3c4d");
  click(buttonWithText(w.status(), "Retry"));
  ASSERT_TRUE(pumpUntil([&] { return w.state() == "relaying"; }));
  ASSERT_TRUE(pumpUntil(
      [&] { return world.relay().Registered(kRoleProxy) && w.u.relayTab->session().cloudUp(); }));
  pumpFor(300ms);
  EXPECT_EQ(w.state(), "relaying");
  EXPECT_EQ(world.relay().Count(Relay::OfType(wire::kRegister)), 1u);
  click(buttonWithText(w.status(), "Stop tunnel"));
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kRoleProxy, wire::kDisconnect), 10s));
}

// Typing in the drone card: the status card's "Start tunnel" follows validity, valid values are
// saved, and switching forms without an edit leaves config.json alone.
TEST(RelayTab, DroneCardEditsSaveAndGateTheStart) {
  appcore::testing::SessionWorld world;
  Window w(world, "proxy");
  const auto config = world.dir() / "config.json";
  auto* ip = w.u.relayLeftHost->findChild<QLineEdit*>("droneIP");
  ASSERT_NE(ip, nullptr);
  ip->selectAll();
  QTest::keyClicks(ip, "10.0.0.");
  EXPECT_EQ(buttonWithText(w.status(), "Start tunnel"), nullptr);  // the blocked pill
  EXPECT_NE(labelWithText(w.status(), "Start tunnel"), nullptr);
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "Enter a valid IPv4 address"), nullptr);
  QTest::keyClicks(ip, "9");
  EXPECT_NE(buttonWithText(w.status(), "Start tunnel"), nullptr);
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "10.0.0.9:14550"), nullptr);
  const std::string saved = cliconfig::testing::ReadText(config);
  EXPECT_NE(saved.find("\"drone_mavlink\": \"10.0.0.9:14550\""), std::string::npos) << saved;

  click(w.u.relayLeftHost->findChild<QWidget*>("setManually"));
  pumpFor(50ms);
  auto* mav = w.u.relayLeftHost->findChild<QLineEdit*>("droneMav");
  ASSERT_NE(mav, nullptr);
  EXPECT_EQ(mav->text(), "10.0.0.9:14550");
  click(w.u.relayLeftHost->findChild<QWidget*>("backToSimple"));
  pumpFor(50ms);
  EXPECT_EQ(cliconfig::testing::ReadText(config), saved);

  // An advanced RTSP address shows its password masked; editing around the mask keeps it.
  click(w.u.relayLeftHost->findChild<QWidget*>("setManually"));
  pumpFor(50ms);
  auto* rtsp = w.u.relayLeftHost->findChild<QLineEdit*>("droneRTSPManual");
  ASSERT_NE(rtsp, nullptr);
  rtsp->selectAll();
  QTest::keyClicks(rtsp, "rtsp://admin:s3cret@10.0.0.9:554/live");
  EXPECT_EQ(w.u.relay.drone().droneRTSPManual, "rtsp://admin:s3cret@10.0.0.9:554/live");
  w.u.relayTab->refreshRelayLeft();
  pumpFor(50ms);
  rtsp = w.u.relayLeftHost->findChild<QLineEdit*>("droneRTSPManual");
  EXPECT_EQ(rtsp->text(), "rtsp://admin:***@10.0.0.9:554/live");
  rtsp->setCursorPosition(static_cast<int>(rtsp->text().size()));
  QTest::keyClicks(rtsp, "2");
  EXPECT_EQ(w.u.relay.drone().droneRTSPManual, "rtsp://admin:s3cret@10.0.0.9:554/live2");
  EXPECT_EQ(cliconfig::testing::ReadText(config).find("s3cret"), std::string::npos);
}

// A drone IP typed over a settings file that does not load is either saved (the file is kept
// aside first) or shown as not saved: the card's own error line and an error line in the console
// say so until an edit is written.
TEST(RelayTab, ADroneEditIsSavedOrShownAsNotSaved) {
  appcore::testing::SessionWorld world;
  const auto config = world.dir() / "config.json";
  cliconfig::testing::WriteText(config, R"({"servers":[{"name":"lab","url":"https://l"}],)");
  Window w(world, "proxy");
  auto errorLine = [&]() -> QWidget* {
    return w.u.relayLeftHost->findChild<QWidget*>("droneSaveError");
  };
  auto* ip = w.u.relayLeftHost->findChild<QLineEdit*>("droneIP");
  ASSERT_NE(ip, nullptr);
  ip->selectAll();
  QTest::keyClicks(ip, "10.0.0.9");
  EXPECT_EQ(errorLine(), nullptr);
  EXPECT_EQ(cliconfig::testing::Asides(world.dir(), "config.json").size(), 1u);
  EXPECT_EQ(appcore::DroneSettingsStore().Load().droneIP, "10.0.0.9");

  // Root writes anywhere, so a directory in the file's place is what makes the save fail.
  std::filesystem::remove(config);
  std::filesystem::create_directories(config / "inner");
  clilog::Capture logs;
  QTest::keyClick(ip, Qt::Key_Backspace);
  QTest::keyClicks(ip, "7");
  ASSERT_NE(errorLine(), nullptr);
  EXPECT_TRUE(errorLine()->isVisibleTo(w.u.relayLeftHost));
  QString shown;
  for (const QLabel* l : errorLine()->findChildren<QLabel*>()) shown += l->text();
  shown.remove(QLatin1Char(' '));  // the wrapped lines part at spaces
  EXPECT_TRUE(shown.startsWith("Notsaved:rename")) << shown.toStdString();
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "10.0.0.7:14550"), nullptr);
  const auto lines = logs.Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("[drone-cfg] save: rename ")) << lines.back();
  EXPECT_EQ(appcore::parseLogLine("2026/01/02 03:04:05.000000 " + lines.back()).lvl, "error");

  // The line stays through a rebuild of the column, and goes once an edit is written.
  w.u.relayTab->refreshRelayLeft();
  pumpFor(50ms);
  ASSERT_NE(errorLine(), nullptr);
  ip = w.u.relayLeftHost->findChild<QLineEdit*>("droneIP");
  std::filesystem::remove_all(config);
  QTest::keyClick(ip, Qt::Key_Backspace);
  QTest::keyClicks(ip, "6");
  pumpFor(50ms);
  EXPECT_EQ(errorLine(), nullptr);
  EXPECT_EQ(appcore::DroneSettingsStore().Load().droneIP, "10.0.0.6");
}

// A save that fails answers the edit that made it: in a window too short for the column, the
// "Not saved" line the edit brings below the fold is scrolled into view, whole.
TEST(RelayTab, ANotSavedLineIsScrolledIntoView) {
  appcore::testing::SessionWorld world;
  const auto config = world.dir() / "config.json";
  Window w(world, "proxy");
  w.win.resize(462, 420);
  ASSERT_TRUE(testing::activate(&w.win));
  auto* ip = w.u.relayLeftHost->findChild<QLineEdit*>("droneIP");
  ASSERT_NE(ip, nullptr);
  click(ip);  // a click scrolls nothing: the column stays at the top
  std::filesystem::remove(config);
  std::filesystem::create_directories(config / "inner");  // every save fails
  ip->selectAll();
  QTest::keyClicks(ip, "10.0.0.7");
  QWidget* line = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    line = w.u.relayLeftHost->findChild<QWidget*>("droneSaveError");
    return line != nullptr && line->isVisible();
  }));
  EXPECT_TRUE(pumpUntil([&] { return testing::wholeInView(line); }, 5s));
}

// While a run is live the drone card is read-only under one line that says to stop the tunnel,
// and it keeps showing the addresses the run took: typing changes nothing, the choices are off,
// the form switch is not offered, the fields look like values rather than entries and Tab passes
// them by. Stopping makes it editable again.
TEST(RelayTab, DroneCardIsReadOnlyDuringARun) {
  appcore::testing::SessionWorld world;
  Window w(world, "proxy");
  auto field = [&](const char* name) { return w.u.relayLeftHost->findChild<QLineEdit*>(name); };
  ASSERT_NE(field("droneIP"), nullptr);
  field("droneIP")->selectAll();
  QTest::keyClicks(field("droneIP"), "10.0.0.9");
  EXPECT_EQ(labelWithText(w.u.relayLeftHost, kStopToChangeDrone), nullptr);

  click(buttonWithText(w.status(), "Start tunnel"));
  ASSERT_TRUE(pumpUntil([&] { return w.state() == "relaying"; }));
  EXPECT_NE(labelWithText(w.u.relayLeftHost, kStopToChangeDrone), nullptr);
  QLineEdit* ip = field("droneIP");
  ASSERT_NE(ip, nullptr);
  EXPECT_TRUE(ip->isReadOnly());
  EXPECT_TRUE(field("droneRTSPPort")->isReadOnly());
  ip->setFocus();
  QTest::keyClick(ip, Qt::Key_Backspace);
  QTest::keyClicks(ip, "1");
  EXPECT_EQ(ip->text(), "10.0.0.9");
  EXPECT_EQ(w.u.relay.drone().droneIP, "10.0.0.9");
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "10.0.0.9:14550"), nullptr);  // MAVLINK
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "10.0.0.9"), nullptr);        // VIDEO · RTSP host
  EXPECT_EQ(labelWithText(w.u.relayLeftHost, "—"), nullptr);
  EXPECT_FALSE(w.u.relayLeftHost->findChild<QWidget*>("videoSource")->isEnabled());
  EXPECT_FALSE(
      w.u.relayLeftHost->findChild<QWidget*>("setManually")->isVisibleTo(w.u.relayLeftHost));
  // The fields read as values, not as entries: they draw no box of their own, what is around
  // them shows through. And the keyboard passes them by.
  ASSERT_TRUE(testing::activate(&w.win));
  QApplication::processEvents();
  const QImage shot = w.win.grab().toImage();
  for (const char* name : {"droneIP", "droneRTSPPort"}) {
    SCOPED_TRACE(name);
    QLineEdit* e = field(name);
    const QPoint inside = e->mapTo(&w.win, QPoint(e->width() - 4, e->height() / 2));
    const QPoint outside = e->mapTo(&w.win, QPoint(e->width() + 3, e->height() / 2));
    const qreal dpr = shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor((QPointF(inside) * dpr).toPoint()).name().toStdString(),
              shot.pixelColor((QPointF(outside) * dpr).toPoint()).name().toStdString());
  }
  QStringList passed;
  ASSERT_NE(testing::tabTo(&w.win, "Stop tunnel"), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_NE(testing::tabTo(&w.win, "Stop tunnel", &passed), nullptr);  // once round the column
  for (const QString& stop : passed)
    EXPECT_FALSE(stop.startsWith("<QLineEdit")) << stop.toStdString();

  click(buttonWithText(w.status(), "Stop tunnel"));
  EXPECT_EQ(w.state(), "idle");
  EXPECT_EQ(labelWithText(w.u.relayLeftHost, kStopToChangeDrone), nullptr);
  EXPECT_FALSE(field("droneIP")->isReadOnly());
  EXPECT_TRUE(
      w.u.relayLeftHost->findChild<QWidget*>("setManually")->isVisibleTo(w.u.relayLeftHost));
}

// A retrying detail wraps over several lines within the card; when the next verdict has no
// detail (nothing rebuilds the card for it), the run time takes its place within a tick.
TEST(RelayTab, AWrappedDetailGivesWayToTheRunTime) {
  appcore::testing::SessionWorld world;
  Window w(world, "proxy");
  w.u.relay.setRelayState(appcore::RelayState::kRelaying);
  w.u.relayTab->session().showPreview("127.0.0.1:1", std::chrono::system_clock::now() - 65s, true,
                                      false, 0);
  w.u.relay.livenessVerdict().store(std::make_shared<const appcore::livenessVerdict>(
      appcore::livenessVerdict{"retrying",
                               "disconnected, retrying (1284 attempts): no answer from the relay "
                               "server relay-eu-west-3.kovra.example:7443 within 5s"}));
  w.u.relayTab->refreshStatusPanel();
  QCoreApplication::processEvents();
  auto* texts = w.status()->findChild<QWidget*>("statusTexts");
  ASSERT_NE(texts, nullptr);
  EXPECT_GT(texts->findChildren<QLabel*>().size(), 2);  // the word and a detail of two lines
  for (QLabel* line : texts->findChildren<QLabel*>()) {
    EXPECT_LE(line->mapTo(w.status(), QPoint(line->width(), 0)).x(), w.status()->width());
  }

  w.u.relay.livenessVerdict().store(std::make_shared<const appcore::livenessVerdict>(
      appcore::livenessVerdict{"connected", "connected 1s"}));
  EXPECT_TRUE(pumpUntil(
      [&] {
        QLabel* sub = w.status()->findChild<QLabel*>(QStringLiteral("statusSub"));
        return sub != nullptr && sub->text().startsWith("up 01:");
      },
      3s));
}

TEST(RelayTab, AStateWithoutDetailShowsItsWordAloneCentred) {
  appcore::testing::SessionWorld world;
  Window w(world, "client");
  for (const char* state : {"unreachable", "dropped", "offline"}) {
    SCOPED_TRACE(state);
    w.u.relay.setRelayState(appcore::parseRelayState(state).value());
    w.u.relayTab->refreshStatusPanel();
    QCoreApplication::processEvents();
    auto* texts = w.status()->findChild<QWidget*>("statusTexts");
    ASSERT_NE(texts, nullptr);
    const QList<QLabel*> lines = texts->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 1);  // no empty detail line under the word
    QWidget* retry = buttonWithText(w.status(), "Retry");
    ASSERT_NE(retry, nullptr);
    auto middle = [&](QWidget* x) { return x->mapTo(w.status(), x->rect().center()).y(); };
    EXPECT_NEAR(middle(lines.front()), middle(retry), 1);
  }
}

TEST(RelayTab, DeploymentCardAndMenu) {
  appcore::testing::SessionWorld world;
  Window w(world, "client");
  int fetches = 0;
  w.u.relayTab->hooks.fetchDeployments = [&] { ++fetches; };
  serverapi::Deployment unnamed;
  unnamed.ID = "dep_5512abcdef";  // no name: the id stands in, shown short at the right
  unnamed.Status = "pending setup";
  auto deployments = w.u.account.deployments();
  deployments.push_back(unnamed);
  w.u.account.setDeployments(deployments, w.u.account.selectedDep());
  w.u.relayTab->refreshRelayLeft();
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "North field"), nullptr);
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "dep-1"), nullptr);  // 5 bytes: shown whole

  click(buttonWithText(w.u.relayLeftHost, "North field"));
  QPointer<QWidget> popup = w.u.activePopup;
  ASSERT_NE(popup, nullptr);
  {
    // The list opens under its chooser, as wide, inside the screen.
    QWidget* chooser = w.win.findChild<QWidget*>(QStringLiteral("deploymentChoice"));
    ASSERT_NE(chooser, nullptr);
    QWidget* menu = labelWithText(popup, "Pending Setup");
    while (menu->parentWidget() != popup) menu = menu->parentWidget();
    const QRect at(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    const QRect button(chooser->mapToGlobal(QPoint(0, 0)), chooser->size());
    EXPECT_GE(at.top(), button.bottom());
    EXPECT_LE(at.top(), button.bottom() + 12);
    EXPECT_EQ(at.left(), button.left());
    EXPECT_EQ(at.width(), button.width());
    EXPECT_TRUE(chooser->screen()->availableGeometry().contains(at));
  }
  EXPECT_NE(labelWithText(popup, "Pending Setup"), nullptr);
  EXPECT_NE(labelWithText(popup, "dep_5512…"), nullptr);
  click(buttonWithText(popup, "dep_5512abcdef"));
  pumpFor(50ms);
  EXPECT_EQ(w.u.account.selectedDep(), 1);
  EXPECT_TRUE(popup.isNull() || !popup->isVisible());
  EXPECT_NE(cliconfig::testing::ReadText(world.dir() / "config.json").find("dep_5512abcdef"),
            std::string::npos);

  // A selection outside the list reads "Select a deployment"; an empty list offers a refresh,
  // and tapping the card loads instead of opening a menu.
  w.u.account.setDeployments(w.u.account.deployments(), 5);
  w.u.relayTab->refreshRelayLeft();
  EXPECT_NE(labelWithText(w.u.relayLeftHost, "Select a deployment"), nullptr);
  w.u.account.setDeployments({}, -1);
  w.u.relayTab->refreshRelayLeft();
  ASSERT_NE(labelWithText(w.u.relayLeftHost, "No deployments — refresh"), nullptr);
  w.u.activePopup = nullptr;
  click(buttonWithText(w.u.relayLeftHost, "No deployments — refresh"));
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(w.u.activePopup, nullptr);
  // Start without a selection only logs.
  w.u.relayTab->onStartRelay();
  EXPECT_EQ(w.state(), "idle");
}

// The account offers a second deployment, "South field", beside the first; <selected> is chosen.
void offerSouthField(Window& w, int selected) {
  serverapi::Deployment south;
  south.ID = "dep-2";
  south.Name = "South field";
  south.Status = "active";
  w.u.account.setDeployments({w.u.account.deployments().front(), south}, selected);
  w.u.relayTab->refreshRelayLeft();
}

// The deployment list from the keyboard is a menu: Space on the chooser opens it on its first row
// (marked), the arrows go round the rows, Enter chooses one and the focus is back on the chooser.
TEST(RelayTab, DeploymentMenuTakesTheMenuKeys) {
  testing::scopedKitScale theme(1);
  appcore::testing::SessionWorld world;
  Window w(world, "client");
  offerSouthField(w, 0);
  ASSERT_TRUE(testing::activate(&w.win));
  auto focused = [] { return testing::controlName(QApplication::focusWidget()); };
  ASSERT_NE(testing::tabTo(&w.win, "North field"), nullptr);
  testing::pressFocused(Qt::Key_Space);
  ASSERT_FALSE(w.u.activePopup.isNull());
  EXPECT_TRUE(focused().startsWith("North field")) << focused().toStdString();
  EXPECT_TRUE(focusRingShown(QApplication::focusWidget()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_TRUE(focused().startsWith("South field")) << focused().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_TRUE(focused().startsWith("North field")) << focused().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_TRUE(focused().startsWith("South field")) << focused().toStdString();
  testing::pressFocused(Qt::Key_Return);
  EXPECT_TRUE(w.u.activePopup.isNull());
  EXPECT_EQ(w.u.account.selectedDep(), 1);
  EXPECT_TRUE(focused().startsWith("South field")) << focused().toStdString();  // the chooser
}

// The deployment menu opens on the deployment chosen, opened by a click or from the keyboard.
TEST(RelayTab, DeploymentMenuOpensOnTheChosenDeployment) {
  appcore::testing::SessionWorld world;
  Window w(world, "client");
  offerSouthField(w, 1);
  ASSERT_TRUE(testing::activate(&w.win));
  auto focused = [] { return testing::controlName(QApplication::focusWidget()); };
  click(w.win.findChild<QWidget*>(QStringLiteral("deploymentChoice")));
  ASSERT_FALSE(w.u.activePopup.isNull());
  EXPECT_TRUE(focused().startsWith("South field")) << focused().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(w.u.activePopup.isNull());
  testing::pressFocused(Qt::Key_Space);
  ASSERT_FALSE(w.u.activePopup.isNull());
  EXPECT_TRUE(focused().startsWith("South field")) << focused().toStdString();
  EXPECT_TRUE(focusRingShown(QApplication::focusWidget()));
}

// A user who clicked a value of the locked drone card during a run (to copy it) and never
// touched the keyboard: when the column is rebuilt (as a relay outage rebuilds it, with its
// detail) the focus stays on that value and no focus mark appears anywhere (the toolkit would pass
// the focus on by Tab, marking the column's first control and scrolling the column to it).
TEST(RelayTab, ARebuildDuringARunShowsNoFocusMarkAfterOnlyClicks) {
  appcore::testing::SessionWorld world;
  Window w(world, "proxy");
  ASSERT_TRUE(testing::activate(&w.win));
  click(buttonWithText(w.status(), "Start tunnel"));
  ASSERT_TRUE(pumpUntil([&] { return w.state() == "relaying"; }));
  QPointer<QWidget> value = w.win.findChild<QWidget*>(QStringLiteral("droneIP"));
  click(value);
  ASSERT_EQ(QApplication::focusWidget(), value);

  w.u.relayTab->refreshRelayLeft();
  pumpFor(50ms);
  EXPECT_TRUE(value.isNull() || !value->isVisible());  // the column was built again
  QWidget* f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->objectName(), "droneIP");
  EXPECT_TRUE(w.u.relayLeftHost->isAncestorOf(f));
  for (QWidget* x : w.win.findChildren<QWidget*>()) {
    EXPECT_FALSE(focusRingShown(x)) << testing::controlName(x).toStdString();
  }
  click(buttonWithText(w.status(), "Stop tunnel"));
}

// Keyboard only, in both roles: Tab reaches Start tunnel through the column's controls (the
// scrolling column itself is no stop), Space starts the run; the card rebuilt under the focus
// keeps the keyboard on its button, now Stop tunnel, which Enter presses.
TEST(RelayTab, KeyboardStartsAndStopsTheTunnel) {
  testing::scopedKitScale theme(1);
  for (const char* role : {"client", "proxy"}) {
    SCOPED_TRACE(role);
    appcore::testing::SessionWorld world;
    Window w(world, role);
    ASSERT_TRUE(testing::activate(&w.win));
    QStringList passed;
    ASSERT_NE(testing::tabTo(&w.win, "Start tunnel", &passed), nullptr)
        << passed.join(", ").toStdString();
    for (const QString& stop : passed) EXPECT_FALSE(stop.startsWith("<QScrollArea"));
    testing::pressFocused(Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] { return w.state() == "relaying"; }));
    const auto kind = std::string(role) == "proxy" ? kRoleProxy : kRoleClient;
    ASSERT_TRUE(pumpUntil([&] { return world.relay().Registered(kind); }));
    ASSERT_TRUE(pumpUntil([&] { return buttonWithText(w.status(), "Stop tunnel") != nullptr; }));
    EXPECT_EQ(testing::controlName(QApplication::focusWidget()), "Stop tunnel");
    ASSERT_NE(testing::tabTo(&w.win, "Stop tunnel"), nullptr);
    testing::pressFocused(Qt::Key_Return);
    ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kind, wire::kDisconnect), 10s));
    ASSERT_TRUE(pumpUntil([&] { return w.state() == "idle"; }));
    EXPECT_NE(labelWithText(w.status(), "Idle"), nullptr);
  }
}

}  // namespace
}  // namespace tavix::app
