// The mesh tab's widgets with real parts: the gateway card's actions, the node table's remove
// button, and the hand-over of the sensor queues between the mesh forwarder and a relay run.
#include "app/mesh/mesh_workspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBluetoothLocalDevice>
#include <QComboBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/kit/elided_label.h"
#include "app/kit/tappable.h"
#include "app/mesh/mesh_cards.h"
#include "app/relay/pump_support_test.h"
#include "app/relay/relay_tab.h"
#include "app/run_on_ui.h"
#include "app/shell/signed_in_shell.h"
#include "app/testing/keyboard_test.h"
#include "app/testing/kit_scale_test.h"
#include "app/testing/message_box_closer_test.h"
#include "app/testing/sd_capture_test.h"
#include "app/testing/widget_finders_test.h"
#include "appcore/session_support_test.h"
#include "cliconfig/support_test.h"
#include "fixtures/mesh_radio/payloads.h"

namespace tavix::app {
namespace {

using namespace std::chrono_literals;
using tavix::testing::kRoleProxy;
using tavix::testing::Relay;
using testing::buttonWithText;
using testing::click;
using testing::labelWithText;
using testing::pumpUntil;
namespace radio = tavix::testing::mesh;

struct Window {
  explicit Window(appcore::testing::SessionWorld& world) {
    u.relay.setRole(appcore::Role::kProxy);
    u.account.setServer(world.server().URL());
    serverapi::Deployment dep;
    dep.ID = "dep-1";
    dep.Name = "North field";
    u.account.setDeployments({dep}, 0);
    u.relay.setRelayState(appcore::RelayState::kIdle);
    u.tabKey = appcore::TabKey::kMesh;
    appcore::SessionTimings t;
    t.proxy.statusEmitInterval = 100ms;
    u.relayTab = std::make_unique<RelayTab>(u, t, [](appcore::SessionHooks& h) {
      h.adjustProxyConfig = [](proxyrun::Config& c) { c.MavlinkListen = "127.0.0.1:0"; };
    });
    u.relay.loadDroneConfig();
    auto* both = new QWidget;
    auto* row = new QHBoxLayout(both);
    row->addWidget(u.relayTab->relayLeftPanelBody());
    row->addWidget(ensureMeshModel(u).meshLeftPanelBody());
    win.setCentralWidget(both);
    win.resize(1000, 1400);
    win.show();
  }
  ~Window() {
    u.mesh.reset();
    u.relayTab.reset();
  }

  uiThreadGate gate;
  QMainWindow win;
  ui u{qApp, &win};
};

// The gateway card's title and detail wrap within what its dot and its action button leave of a
// column card, so in no state and at no kit scale do its words or its button widen the column
// past its pane (the widest button, "Disconnect", once did at every scale).
TEST(MeshWorkspace, TheGatewayCardFitsItsColumnInEveryState) {
  cliconfig::testing::ConfigFixture fx;
  fx.env().Set("XDG_CONFIG_HOME", fx.dir().c_str());
  QMainWindow win;
  ui u(qApp, &win);
  // No connect loop runs: the card shows what the flags and the model's source say.
  MeshWorkspace& mesh = ensureMeshModel(u);
  appcore::MeshLinkState& link = u.meshGateway->meshLink();
  struct cardState {
    const char* word;
    const char* button;
    bool paused, started, scanning, bleSelected;
    std::optional<sensormesh::ScanOutcome> scan;
    const char* source;
  };
  const cardState states[] = {
      {"Gateway disconnected", "Connect", true, false, false, false, {}, ""},
      {"Gateway disconnected", "Reconnect", true, true, false, false, {}, ""},
      {"Scanning Bluetooth…", "Scanning…", false, true, true, false, {}, ""},
      {"Bluetooth", "Scan", false, true, false, true, {}, ""},
      {"Permission denied", "Bluetooth", false, true, false, false,
       sensormesh::ScanPermissionDenied, "searching for gateway…"},
      {"Searching", "Cancel", false, true, false, false, {}, "searching for gateway…"},
      {"Gateway connected", "Disconnect", false, true, false, false, {}, "gateway /dev/ttyACM0"},
      {"Gateway connected",
       "Disconnect",
       false,
       true,
       false,
       false,
       {},
       "gateway BLE Harbour Inspection Services North Breakwater Gateway"},
  };
  for (const double scale : {0.5, 0.7, 0.9, 1.0}) {
    testing::scopedKitScale scaled(scale);
    for (const cardState& s : states) {
      link.paused = s.paused;
      link.started = s.started;
      link.bleScanning = s.scanning;
      link.bleSelected = s.bleSelected;
      link.scan.store(s.scan ? std::make_shared<const sensormesh::GatewayScan>(
                                   sensormesh::GatewayScan{*s.scan, "/dev/ttyACM0", {}})
                             : nullptr);
      u.meshGateway->meshModel()->SetSource(s.source);
      const std::unique_ptr<QWidget> card(mesh.meshGatewayBody(mesh.readGateway()));
      const std::string at =
          std::string(s.word) + " / " + s.button + " at scale " + std::to_string(scale);
      EXPECT_TRUE(testing::showsText(card.get(), QString::fromUtf8(s.word))) << at;
      EXPECT_NE(testing::labelWithText(card.get(), QString::fromUtf8(s.button)), nullptr) << at;
      EXPECT_LE(card->minimumSizeHint().width(), columnCardWidth()) << at;
    }
  }
  u.shutdown();
}

TEST(MeshWorkspace, CardActionsFollowTheLinkState) {
  appcore::testing::SessionWorld world;
  Window w(world);
  QWidget* card = w.u.mesh->gatewayHost();
  ASSERT_NE(card, nullptr);
  // Without auto-connect the tab starts paused and untouched.
  EXPECT_TRUE(testing::showsText(card, "Gateway disconnected"));
  click(buttonWithText(card, "Connect"));
  EXPECT_FALSE(w.u.meshGateway->meshLink().paused);
  ASSERT_TRUE(pumpUntil([&] { return buttonWithText(card, "Connect") == nullptr; }));

  w.u.mesh->meshDisconnect();
  ASSERT_TRUE(pumpUntil([&] { return buttonWithText(card, "Reconnect") != nullptr; }));
  EXPECT_EQ(w.u.meshGateway->meshModel()->SourceStr(), "disconnected — paused");
}

// With no adapter, choosing Bluetooth ends in the scan's failure under the gateway card and in
// the console, with no modal box in the way.
TEST(MeshWorkspace, ABluetoothScanFailureShowsUnderTheCardAndInTheConsole) {
  if (QBluetoothLocalDevice().isValid()) {
    GTEST_SKIP() << "this machine has a Bluetooth adapter; the failing scan cannot be shown";
  }
  appcore::testing::SessionWorld world;
  Window w(world);
  const testing::messageBoxCloser closer;

  QRadioButton* bluetooth = nullptr;
  for (auto* b : w.win.findChildren<QRadioButton*>()) {
    if (b->text() == "Bluetooth") bluetooth = b;
  }
  ASSERT_NE(bluetooth, nullptr);
  bluetooth->click();
  const QString want = QStringLiteral(
      "Bluetooth scan failed: enable BLE adapter: no Bluetooth "
      "adapter found");
  QWidget* card = w.u.mesh->gatewayHost();
  ASSERT_TRUE(pumpUntil([&] { return testing::showsText(card, want) || closer.boxes() > 0; }));
  EXPECT_EQ(closer.boxes(), 0);
  EXPECT_TRUE(testing::showsText(card, want));
  EXPECT_FALSE(w.u.meshGateway->meshLink().bleScanning.load());
  EXPECT_NE(buttonWithText(card, "Scan"), nullptr);  // a new scan is one press away

  bool logged = false;
  for (const auto& l : w.u.consoleLog->lines()) {
    if (l.lvl == "error" && l.src == "ble" && l.msg == want.toStdString()) logged = true;
  }
  EXPECT_TRUE(logged);

  // Leaving Bluetooth takes the note away with it.
  for (auto* b : w.win.findChildren<QRadioButton*>()) {
    if (b->text() == "USB cable") b->click();
  }
  EXPECT_TRUE(pumpUntil([&] { return !testing::showsText(card, want); }));
}

// A capture file that cannot be read shows why in the SD import card's own line and in the
// console, with no modal box in the way; choosing it again keeps one line, not two.
TEST(MeshWorkspace, AnUnreadableSDCaptureShowsInTheCardAndInTheConsole) {
  appcore::testing::SessionWorld world;
  Window w(world);
  const std::filesystem::path capture = world.dir() / "LOG0001.BIN";
  cliconfig::testing::WriteText(capture, "");  // no records at all
  w.u.chooseSDCapture = [&](QWidget*) { return QString::fromStdString(capture.string()); };
  const testing::messageBoxCloser closer;

  const QString want = QStringLiteral("no records decoded — empty or not a /LOGNNNN.BIN capture");
  for (int i = 0; i < 2; ++i) {
    click(buttonWithText(&w.win, "Drop a recovered card log, or browse"));
    ASSERT_TRUE(pumpUntil([&] { return testing::showsText(&w.win, want) || closer.boxes() > 0; }));
  }
  EXPECT_EQ(closer.boxes(), 0);
  QWidget* line = w.win.findChild<QWidget*>(QStringLiteral("sdImportError"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(testing::showsText(line, want));
  EXPECT_EQ(w.win.findChildren<QWidget*>(QStringLiteral("sdImportError")).size(), 1);
  // The card still offers another file, and the line is no wider than the place it offers it.
  QWidget* zone = buttonWithText(&w.win, "Drop a recovered card log, or browse");
  ASSERT_NE(zone, nullptr);
  QWidget* note = line->parentWidget()->parentWidget();  // the text, its padding, the tinted note
  EXPECT_LE(note->mapTo(&w.win, QPoint(note->width(), 0)).x(),
            zone->mapTo(&w.win, QPoint(zone->width(), 0)).x());

  int logged = 0;
  for (const auto& l : w.u.consoleLog->lines()) {
    if (l.lvl == "error" && l.src == "sd" && l.msg == want.toStdString()) ++logged;
  }
  EXPECT_EQ(logged, 2);
}

// The file dialog runs an event loop of its own while the user looks for a capture, and a rebuild
// of the window in it (a sign-out, a new profile) lets the card that opened it go: the file then
// chosen goes with the card, touching nothing of it.
TEST(MeshWorkspace, ACaptureChosenAfterItsCardWasRebuiltAwayTouchesNothingOfIt) {
  appcore::testing::SessionWorld world;
  Window w(world);
  const std::filesystem::path capture = world.dir() / "LOG0001.BIN";
  cliconfig::testing::WriteText(capture, "");
  QPointer<QWidget> old = w.win.centralWidget();
  w.u.chooseSDCapture = [&](QWidget*) {
    QEventLoop dialog;
    QObject::connect(old, &QObject::destroyed, &dialog, &QEventLoop::quit);
    QTimer::singleShot(0, &dialog, [&] { w.win.setCentralWidget(new QWidget); });
    QTimer::singleShot(5000, &dialog, &QEventLoop::quit);
    dialog.exec();
    return QString::fromStdString(capture.string());
  };

  click(buttonWithText(&w.win, "Drop a recovered card log, or browse"));
  EXPECT_TRUE(old.isNull());  // gone while the dialog was open
  for (const auto& l : w.u.consoleLog->lines()) EXPECT_NE(l.src, "sd") << l.msg;
}

// What the SD card answers a user's action with, a file that cannot be read or an upload the
// server refuses, is scrolled into view whole in a window too short for the column, even when
// the reason wraps over several lines.
TEST(MeshWorkspace, TheSDCardsAnswersAreScrolledIntoView) {
  appcore::testing::SessionWorld world;
  Window w(world);
  w.win.resize(1000, 500);
  ASSERT_TRUE(testing::activate(&w.win));
  const testing::messageBoxCloser closer;
  const std::string refusal = testing::longRefusal(300);
  world.server().Override(
      "/web/assets",
      {200, R"({"assets":[{"id":"asset-1","label":"Weather mast","kind":"sensor"}]})"});
  world.server().Override("/web/assets/asset-1/sd-import",
                          {500, nlohmann::json{{"message", refusal}}.dump()});
  const std::filesystem::path empty = world.dir() / "LOG0001.BIN";
  const std::filesystem::path capture = world.dir() / "LOG0002.BIN";
  cliconfig::testing::WriteText(empty, "");
  cliconfig::testing::WriteText(capture, testing::sdCaptureBytes(2));
  std::filesystem::path chosen = empty;
  w.u.chooseSDCapture = [&](QWidget*) { return QString::fromStdString(chosen.string()); };
  QWidget* zone = buttonWithText(&w.win, "Drop a recovered card log, or browse");
  ASSERT_NE(zone, nullptr);
  QScrollBar* bar = nullptr;
  for (QWidget* p = zone; p != nullptr && bar == nullptr; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(p)) bar = area->verticalScrollBar();
  }
  ASSERT_NE(bar, nullptr);
  ASSERT_GT(bar->maximum(), 0);

  click(zone);
  QWidget* line = w.win.findChild<QWidget*>(QStringLiteral("sdImportError"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return testing::wholeInView(line); }, 5s));

  chosen = capture;
  click(buttonWithText(&w.win, "Drop a recovered card log, or browse"));
  QComboBox* picker = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (QComboBox* box : w.win.findChildren<QComboBox*>()) {
      if (box->placeholderText() == "Select the source sensor…") picker = box;
    }
    return picker != nullptr;
  }));
  Q_EMIT picker->textActivated(QStringLiteral("Weather mast"));
  bar->setValue(0);
  click(buttonWithText(&w.win, "Upload to cloud"));
  QWidget* answer = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    return (answer = w.win.findChild<QWidget*>(QStringLiteral("sdUploadAnswer"))) != nullptr;
  }));
  EXPECT_TRUE(testing::showsText(answer, "Upload failed:"));
  EXPECT_TRUE(pumpUntil([&] { return testing::wholeInView(answer); }, 5s));
  EXPECT_EQ(closer.boxes(), 0);
}

// The SD card's texts that come from outside (the capture's file name, the server's answers and
// the network's errors) wrap within the card or are elided with the whole text in the tooltip,
// so at no kit scale do they widen the column past its pane.
TEST(MeshWorkspace, TheSDImportCardFitsItsColumnWithLongNamesAndErrors) {
  appcore::testing::SessionWorld world;
  uiThreadGate gate;
  QMainWindow win;
  ui u(qApp, &win);
  u.account.setServer(world.server().URL());
  const std::string name = "LOG0001_" + std::string(188, 'n') + ".BIN";
  ASSERT_EQ(name.size(), 200U);
  cliconfig::testing::WriteText(world.dir() / name, testing::sdCaptureBytes(2));
  u.chooseSDCapture = [&](QWidget*) {
    return QString::fromStdString((world.dir() / name).string());
  };
  const testing::messageBoxCloser closer;
  const std::string refusal = testing::longRefusal(300);
  const nlohmann::json refused{{"message", refusal}};
  const std::string sdImport = "/web/assets/asset-1/sd-import";

  for (const double scale : {0.5, 0.7, 0.9, 1.0}) {
    testing::scopedKitScale scaled(scale);
    const std::string at = "at scale " + std::to_string(scale);
    world.server().Override("/web/assets", {500, refused.dump()});
    world.server().Override(sdImport, {500, refused.dump()});
    const std::unique_ptr<QWidget> card(mesh::meshSDImport(u));
    card->resize(columnCardWidth(), card->sizeHint().height());
    card->show();
    const auto fits = [&](const char* state) {
      EXPECT_LE(card->minimumSizeHint().width(), columnCardWidth()) << state << " " << at;
    };
    const auto browse = [&] {
      click(buttonWithText(card.get(), "Drop a recovered card log, or browse"));
    };

    // The server fails the asset list: its error takes the picker's place.
    browse();
    ASSERT_TRUE(pumpUntil([&] {
      return testing::showsText(card.get(), "Couldn't load assets:") &&
             testing::showsText(card.get(), QString::fromStdString(refusal));
    })) << at;
    fits("asset list failed");
    // The whole name stays one hover away.
    const auto labels = card->findChildren<elidedLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](elidedLabel* l) {
      return l->toolTip() == QString::fromStdString(name);
    })) << at;

    // With the list, the upload fails.
    click(buttonWithText(card.get(), "✕ remove"));
    world.server().Override(
        "/web/assets",
        {200, R"({"assets":[{"id":"asset-1","label":"Weather mast","kind":"sensor"}]})"});
    browse();
    QComboBox* picker = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (picker = card->findChild<QComboBox*>()) != nullptr; }))
        << at;
    Q_EMIT picker->textActivated(QStringLiteral("Weather mast"));
    click(buttonWithText(card.get(), "Upload to cloud"));
    ASSERT_TRUE(pumpUntil([&] {
      return testing::showsText(card.get(), "Upload failed:") &&
             testing::showsText(card.get(), QString::fromStdString(refusal));
    })) << at;
    fits("upload failed");

    world.server().Override(sdImport,
                            {200, R"({"asset_id":"asset-1","records":2,"imported":1234567,)"
                                  R"("skipped":7654321,"truncated":true})"});
    click(buttonWithText(card.get(), "Upload to cloud"));
    ASSERT_TRUE(pumpUntil([&] { return testing::showsText(card.get(), "Uploaded ✓"); })) << at;
    fits("uploaded");
    EXPECT_EQ(closer.boxes(), 0) << at;
  }
  u.shutdown();
}

TEST(MeshWorkspace, RemovingANodeHidesItForGood) {
  appcore::testing::SessionWorld world;
  Window w(world);
  auto* table = w.u.mesh->meshNodeTable();
  table->show();
  auto f = sensormesh::DecodeFrame(radio::ContactPayload(138, radio::Key(0x30), 4, "Buoy", 1, 2),
                                   sensormesh::WallClock::now());
  ASSERT_TRUE(f);
  w.u.meshGateway->meshModel()->Ingest(*f);
  ASSERT_TRUE(pumpUntil([&] { return labelWithText(table, "Buoy") != nullptr; }));
  click(buttonWithText(table, "✕"));
  EXPECT_TRUE(w.u.meshGateway->meshModel()->IsIgnored("303132"));
  auto sent = w.u.meshGateway->link()->Outbound().TryPop();
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)[3], 0x0F);  // remove-contact
  EXPECT_TRUE(pumpUntil([&] { return labelWithText(table, "Buoy") == nullptr; }));
  delete table;
}

TEST(MeshWorkspace, ARelayRunTakesTheSensorQueuesOverFromTheMeshForwarder) {
  appcore::testing::SessionWorld world;
  Window w(world);
  w.u.mesh->startMeshForward();
  ASSERT_TRUE(pumpUntil([&] { return w.u.meshGateway->meshCloudUp().load(); }));
  EXPECT_TRUE(w.u.mesh->forwarding());

  click(buttonWithText(w.u.statusHost, "Start tunnel"));
  EXPECT_FALSE(w.u.mesh->forwarding());  // stopped before the run's proxy starts
  ASSERT_TRUE(
      pumpUntil([&] { return appcore::relayStateText(w.u.relay.relayState()) == "relaying"; }));
  world.relay().ClearMessages();

  protocol::SensorObservation o;
  o.NodeID = "a1b2c3";
  o.CapturedAt = std::chrono::system_clock::now();
  o.Channels = {{"air_temp", "celsius", 19.5}};
  ASSERT_TRUE(w.u.meshGateway->meshObsCh()->TryPush(o));
  auto got = world.relay().WaitMessage(
      Relay::OfType(kRoleProxy, tavix::testing::wire::kSensorObservation), 15s);
  ASSERT_TRUE(got);
  EXPECT_FALSE(w.u.mesh->forwarding());
}

// Keyboard only: the gateway card's Connect is reached by Tab and pressed by Space, and a node is
// removed from the table with Enter on its named remove button.
TEST(MeshWorkspace, KeyboardConnectsTheGatewayAndRemovesANode) {
  testing::scopedKitScale theme(1);
  appcore::testing::SessionWorld world;
  Window w(world);
  ASSERT_TRUE(testing::activate(&w.win));
  QStringList passed;
  ASSERT_NE(testing::tabTo(&w.win, "Connect", &passed), nullptr) << passed.join(", ").toStdString();
  for (const QString& stop : passed) EXPECT_FALSE(stop.startsWith("<QScrollArea"));
  testing::pressFocused(Qt::Key_Space);
  EXPECT_FALSE(w.u.meshGateway->meshLink().paused);

  QMainWindow tableWin;
  tableWin.setCentralWidget(w.u.mesh->meshNodeTable());
  auto f = sensormesh::DecodeFrame(radio::ContactPayload(138, radio::Key(0x30), 4, "Buoy", 1, 2),
                                   sensormesh::WallClock::now());
  ASSERT_TRUE(f);
  w.u.meshGateway->meshModel()->Ingest(*f);
  ASSERT_TRUE(testing::activate(&tableWin));
  ASSERT_TRUE(pumpUntil([&] { return labelWithText(&tableWin, "Buoy") != nullptr; }));
  ASSERT_NE(testing::tabTo(&tableWin, "Remove Buoy"), nullptr);
  testing::pressFocused(Qt::Key_Return);
  EXPECT_TRUE(w.u.meshGateway->meshModel()->IsIgnored("303132"));
  EXPECT_TRUE(pumpUntil([&] { return labelWithText(&tableWin, "Buoy") == nullptr; }));
}

}  // namespace
}  // namespace tavix::app
