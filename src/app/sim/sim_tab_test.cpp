// The simulator tab with real emitters and pads: chips start and stop real runs, the pads send
// to a test socket on loopback.
#include "app/sim/sim_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <thread>

#include "app/kit/host.h"
#include "app/kit/tappable.h"
#include "app/relay/pump_support_test.h"
#include "app/run_on_ui.h"
#include "app/shell/signed_in_shell.h"
#include "app/sim/pad_widgets.h"
#include "app/testing/keyboard_test.h"
#include "app/testing/widget_finders_test.h"
#include "base/byte_order.h"
#include "base/net.h"
#include "clilog/clilog.h"
#include "mavlink/frame.h"

namespace tavix::app {
namespace {

using namespace std::chrono_literals;

using testing::buttonWithText;
using testing::click;
using testing::labelWithText;
using testing::pumpUntil;

QPoint middle(QWidget* w) { return {w->width() / 2, w->height() / 2}; }

void moveTo(QWidget* w, QPoint at, Qt::MouseButtons held) {
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, held, {});
  QApplication::sendEvent(w, &move);
}

// A window showing the simulator tab's workspace, as the shell does.
struct Window {
  Window() {
    u.tabKey = appcore::TabKey::kSim;
    u.relay.setRole(appcore::Role::kClient);
    u.workspaceHost = new Host;
    rebuildWorkspace(u);
    win.setCentralWidget(u.workspaceHost);
    win.resize(900, 1100);
    win.show();
  }
  ~Window() { u.shutdown(); }
  QWidget* tab() { return u.workspaceHost; }

  uiThreadGate gate;
  QMainWindow win;
  ui u{qApp, &win};
};

// The label in the same card row as `name`: walks up from the name until a chip shows.
tappable* chipOf(QWidget* tab, const QString& name, const QString& chip) {
  for (QWidget* w = labelWithText(tab, name); w != nullptr; w = w->parentWidget()) {
    if (tappable* t = buttonWithText(w, chip)) return t;
  }
  return nullptr;
}

TEST(SimTab, EmitterChipsFooterAndStopAll) {
  Window w;
  EXPECT_NE(labelWithText(w.tab(), "All stopped"), nullptr);
  EXPECT_NE(labelWithText(w.tab(), "DRONE · RTSP"), nullptr);  // role captions upper-cased
  EXPECT_NE(labelWithText(w.tab(), "Videofeed pull"), nullptr);

  // Nothing listens at the feed's source: the puller keeps retrying, so it stays running.
  click(chipOf(w.tab(), "Videofeed pull", "Start"));
  EXPECT_TRUE(w.u.sim.vfCancel.running());
  EXPECT_NE(labelWithText(w.tab(), "Emitting"), nullptr);
  // Leaving the tab and coming back builds the column again from the slots.
  rebuildWorkspace(w.u);
  ASSERT_NE(chipOf(w.tab(), "Videofeed pull", "Stop"), nullptr);
  click(chipOf(w.tab(), "Videofeed pull", "Stop"));
  EXPECT_FALSE(w.u.sim.vfCancel.running());
  EXPECT_NE(labelWithText(w.tab(), "All stopped"), nullptr);
  EXPECT_NE(chipOf(w.tab(), "Videofeed pull", "Start"), nullptr);

  click(chipOf(w.tab(), "Videofeed pull", "Start"));
  ASSERT_TRUE(w.u.sim.vfCancel.running());
  click(buttonWithText(w.tab(), "Stop all"));
  EXPECT_FALSE(w.u.sim.vfCancel.running());
  EXPECT_NE(labelWithText(w.tab(), "All stopped"), nullptr);
  click(buttonWithText(w.tab(), "Stop all"));  // nothing running: the tab is still rebuilt
  EXPECT_NE(labelWithText(w.tab(), "All stopped"), nullptr);
}

TEST(SimTab, CameraWhosePortIsTakenLogsOneLineAndShowsStartAgain) {
  // A port this test holds: the camera's own one may be taken and let go by another program.
  auto holder = base::net::TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(holder.has_value());
  const std::string taken = (*holder)->LocalAddr().ToString();
  clilog::Capture logs;
  Window w;
  w.u.sim.cameraListen = taken;
  rebuildWorkspace(w.u);
  click(chipOf(w.tab(), "Camera", "Start"));
  ASSERT_TRUE(pumpUntil([&] { return !w.u.sim.camCancel.running(); }));
  ASSERT_TRUE(pumpUntil([&] { return chipOf(w.tab(), "Camera", "Start") != nullptr; }));
  EXPECT_EQ(logs.Count("camera error: rtsp listen " + taken + ": rtsp listen " + taken + ": "), 1u);
}

// A ground station's socket that the pads send to.
struct GCS {
  GCS() {
    sock = std::move(*base::net::UDPSocket::Bind("127.0.0.1:0"));
    (void)sock->SetReadBuffer(1 << 20);
  }
  std::string addr() const { return sock->LocalAddr().ToString(); }
  // The next frame's sequence number and payload; false after `bound` with none.
  bool next(uint8_t& seq, std::vector<uint8_t>& payload, base::Duration bound = 5s) {
    std::vector<uint8_t> buf(512);
    auto n = sock->Recv(buf, bound);
    if (!n) return false;
    auto m = mavlink::Parse(std::span<const uint8_t>(buf).first(*n));
    if (!m) return false;
    seq = m->Seq;
    payload.assign(m->Payload.begin(), m->Payload.end());
    return true;
  }
  std::unique_ptr<base::net::UDPSocket> sock;
};

// The manual control card shown in `w`, its pads sending to `gcs`.
QWidget* manualPadIn(Window& w, GCS& gcs) {
  w.u.sim.padTarget = gcs.addr();
  QWidget* pad = manualControlModule(w.u, "udp://test");
  pad->setParent(&w.win);
  pad->show();
  return pad;
}

// Holding "↑" streams pitch forward; release sends three centred frames; sliding off a held
// button stops it the same way, and the mouse-up after that sends nothing more.
TEST(SimTab, HeldPadButtonStreamsUntilReleaseOrLeave) {
  GCS gcs;
  Window w;
  QWidget* pad = manualPadIn(w, gcs);
  tappable* up = buttonWithText(pad, "↑");
  ASSERT_NE(up, nullptr);

  for (bool viaLeave : {false, true}) {
    SCOPED_TRACE(viaLeave ? "leave" : "release");
    moveTo(up, middle(up), Qt::NoButton);
    QTest::mousePress(up, Qt::LeftButton, {}, middle(up));
    uint8_t seq = 0;
    std::vector<uint8_t> p;
    for (uint8_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(gcs.next(seq, p));
      EXPECT_EQ(seq, i);
      EXPECT_EQ(base::LoadLE<int16_t>(p, 0), 1000);
    }
    if (viaLeave) {
      moveTo(up, QPoint(-5, -5), Qt::LeftButton);  // slides off with the button held
    } else {
      QTest::mouseRelease(up, Qt::LeftButton, {}, middle(up));
    }
    int stops = 0;
    for (int n = 0; stops < 3 && n < 100 && gcs.next(seq, p); ++n) {
      if (base::LoadLE<int16_t>(p, 0) == 0) ++stops;
    }
    EXPECT_EQ(stops, 3);
    if (viaLeave) QTest::mouseRelease(up, Qt::LeftButton, {}, middle(up));
    EXPECT_FALSE(gcs.next(seq, p, 200ms));
  }

  // The card rebuilt under a held button: the button goes, and so does its stream.
  QTest::mousePress(up, Qt::LeftButton, {}, middle(up));
  uint8_t seq = 0;
  std::vector<uint8_t> p;
  ASSERT_TRUE(gcs.next(seq, p));
  delete pad;
  int stops = 0;
  for (int n = 0; stops < 3 && n < 100 && gcs.next(seq, p); ++n) {
    if (base::LoadLE<int16_t>(p, 0) == 0) ++stops;
  }
  EXPECT_EQ(stops, 3);
  EXPECT_FALSE(gcs.next(seq, p, 200ms));
}

// A pad reached from the keyboard is held while its key is: the key's press starts the stream,
// its repeats change nothing, its release sends the three centred frames and nothing follows.
TEST(SimTab, PadHeldWhileItsKeyIsHeld) {
  GCS gcs;
  Window w;
  QWidget* pad = manualPadIn(w, gcs);
  ASSERT_TRUE(testing::activate(&w.win));
  tappable* up = buttonWithText(pad, "↑");
  ASSERT_NE(up, nullptr);
  up->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(up->hasFocus());
  auto key = [&](QEvent::Type type, bool autoRepeat) {
    QKeyEvent e(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
    QApplication::sendEvent(up, &e);
  };

  key(QEvent::KeyPress, false);
  uint8_t seq = 0;
  std::vector<uint8_t> p;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(gcs.next(seq, p));
    EXPECT_EQ(base::LoadLE<int16_t>(p, 0), 1000);
    key(QEvent::KeyRelease, true);  // the key held down repeats
    key(QEvent::KeyPress, true);
  }
  // Still streaming forward: the repeats let nothing go.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(gcs.next(seq, p));
    EXPECT_EQ(base::LoadLE<int16_t>(p, 0), 1000);
  }
  key(QEvent::KeyRelease, false);
  int stops = 0;
  for (int n = 0; stops < 3 && n < 100 && gcs.next(seq, p); ++n) {
    if (base::LoadLE<int16_t>(p, 0) == 0) ++stops;
  }
  EXPECT_EQ(stops, 3);
  EXPECT_FALSE(gcs.next(seq, p, 200ms));
}

TEST(SimTab, CameraModeAndCalibration) {
  GCS gcs;
  clilog::Capture logs;
  Window w;
  w.u.sim.padTarget = gcs.addr();
  QWidget* pad = cameraControlModule(w.u);
  pad->setParent(&w.win);
  pad->show();
  uint8_t seq = 0;
  std::vector<uint8_t> p;

  click(buttonWithText(pad, "Run IR calibration"));
  EXPECT_TRUE(logs.Contains("[mavcontrol] IR calibration skipped — switch to IR mode first"));
  EXPECT_FALSE(gcs.next(seq, p, 200ms));

  struct Step {
    const char* button;
    float p1, p2;
    const char* line;
  };
  for (const Step& s :
       {Step{"IR", 3, 1, "[mavcontrol] DIGICAM camera mode -> IR"},
        Step{"Run IR calibration", 11, 0, "[mavcontrol] DIGICAM IR calibration triggered"},
        Step{"Visible", 3, 0, "[mavcontrol] DIGICAM camera mode -> visible"}}) {
    SCOPED_TRACE(s.button);
    click(buttonWithText(pad, s.button));
    for (uint8_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(gcs.next(seq, p));
      EXPECT_EQ(seq, i);
      EXPECT_EQ(base::LoadLE<float>(p, 0), s.p1);
      EXPECT_EQ(base::LoadLE<float>(p, 4), s.p2);
      EXPECT_EQ(base::LoadLE<uint16_t>(p, 28), 203);
    }
    EXPECT_TRUE(logs.WaitFor(s.line, 5000));
  }
  EXPECT_FALSE(w.u.sim.cameraIR());
}

}  // namespace
}  // namespace tavix::app
