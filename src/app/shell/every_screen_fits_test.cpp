// Every screen the program can show (the preview's states and the screens the screenshot script
// takes) is built at the scales a display can give it and walked label by label and button by
// button: each text must have room for its advance in the font it is drawn in, inside its widget
// and inside every container around it, unless it was elided on purpose and carries its whole
// text in a tooltip. Scales under 1 are the kit's own, as start-up hands them to the kit; a
// user's toolkit scale above 1 is the toolkit's, so ctest runs the scale-1 walk once more under
// QT_SCALE_FACTOR 1.25 and 2 (src/app/CMakeLists.txt).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "app/kit/elided_label.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_preview.h"
#include "app/mesh/mesh_workspace.h"
#include "app/relay/pump_support_test.h"
#include "app/relay/relay_tab.h"
#include "app/run_on_ui.h"
#include "app/shell/account_block.h"
#include "app/shell/render.h"
#include "app/shell/signed_in_shell.h"
#include "app/testing/kit_scale_test.h"
#include "app/testing/sd_capture_test.h"
#include "app/testing/widget_finders_test.h"
#include "app/ui.h"
#include "appcore/liveness_verdict.h"
#include "appcore/startup.h"
#include "cliconfig/support_test.h"
#include "cliconfig/tokens.h"
#include "fixtures/fake_control_server.h"

namespace tavix::app {
namespace {

using cliconfig::testing::ConfigFixture;

constexpr double kScales[] = {0.5, 0.7, 0.9, 1};

// What the preview shows for TAVIX_GUI_PREVIEW=`preview` with the role file holding `role`, then
// what `adjust` changes (a sign-in phase, the drone card's form, an open pop-up).
struct screenCase {
  const char* name;
  const char* role;
  const char* preview;
  std::function<void(ui&)> adjust;
};

void proxySink(ui& u) {
  appcore::DroneSettings d = u.relay.drone();
  d.videoMode = "sink";
  d.rtpSinkPort = "11500";
  d.rtpCodec = "h265";
  u.relay.setDrone(d);
  render(u);
}

void proxyAdvanced(ui& u) {
  appcore::DroneSettings d = u.relay.drone();
  d.droneAdv = true;
  d.droneMav = "drone.local:14550";
  d.droneRTSPManual = "rtsp://admin:s3cret@drone.local:554/live";
  u.relay.setDrone(d);
  render(u);
}

// The longest texts the relay column shows: a deployment with a long name and id, a control
// server with a long host name, the liveness detail of a relay outage with the relay's error,
// the link down while the run is live, and in the proxy role the drone IP's error line.
void longestTexts(ui& u, const char* verdictState, const char* detail) {
  serverapi::Deployment d;
  d.ID = "dep_01JH7Q4MXK2PZ9R3W8T6V5N4B2";
  d.Name = "Harbour Inspection Services — North Breakwater Survey Flights";
  d.Status = "provisioned and waiting for its first relay session";
  u.account.setDeployments({d}, 0);
  u.account.setServer("https://control.harbour-inspection-services.example.com:8443");
  u.relay.livenessVerdict().store(std::make_shared<const appcore::livenessVerdict>(
      appcore::livenessVerdict{verdictState, detail}));
  u.relayTab->session().showPreview("relay-eu-west-3.kovra.example:7443",
                                    u.relayTab->session().uptimeNow() - std::chrono::hours(27),
                                    false, false, 0);
  appcore::DroneSettings drone = u.relay.drone();
  drone.droneIP = "192.168.100.2555";
  u.relay.setDrone(drone);
  render(u);
}

constexpr const char* kRetrying =
    "disconnected, retrying (1284 attempts): no answer from the relay server "
    "relay-eu-west-3.kovra.example:7443 within 5s (connection refused)";
constexpr const char* kStalled = "NO CONNECTION ATTEMPT IN 59m — proxy appears stuck, restart it";

void outage(ui& u) { longestTexts(u, "retrying", kRetrying); }
void stalled(ui& u) { longestTexts(u, "stalled", kStalled); }

void signInPhase(ui& u, appcore::SignInPhase phase, const char* url, const char* err) {
  u.account.changeSignInCard([&](appcore::SignInCard& c) { c = {phase, err, url}; });
  render(u);
}

void orgMenu(ui& u) {
  u.account.setOrgs({{"org-1", "Northern Field Operations", "team", "", {}},
                     {"org-2", "Harbour Inspection Services", "enterprise", "", {}}});
  render(u);  // the menu opens under the switcher the account block now shows
  openOrgMenu(u);
}

// The mesh tab with the sample nodes the screenshots show; as in screenshot mode the connect
// loop counts as started, so no link is tried.
void meshTab(ui& u) {
  ensureMeshModel(u);
  mesh::fillPreviewModel(*u.meshGateway->meshModel(), u.meshGateway->now());
  u.meshGateway->meshLink().paused = false;
  (void)u.meshGateway->beginConnecting();
  showTab(u, appcore::TabKey::kMesh);
}

// The mesh tab's SD import card with a capture whose file name is 200 characters long, and its
// upload refused with a 300-character reason by a control server that lists one asset.
void sdImportErrors(ui& u) {
  // Lives as long as the program: the card's tasks may still be talking to it when a case ends.
  static testfixtures::FakeControlServer server;
  const std::string reason = testing::longRefusal(300);
  server.Override("/web/assets/asset-1/sd-import",
                  {502, nlohmann::json{{"message", reason}}.dump()});
  cliconfig::Tokens tokens;
  tokens.AccessToken = testfixtures::FakeControlServer::kAccessToken;
  ASSERT_TRUE(cliconfig::SaveTokens(tokens));
  u.account.setServer(server.URL());
  meshTab(u);
  // The asset list and the upload answer through the GUI thread's gate; once the card shows the
  // refusal nothing more is waited for.
  const uiThreadGate gate;

  const std::filesystem::path capture = std::filesystem::path(std::getenv("TAVIX_CONFIG_DIR")) /
                                        ("LOG0001_" + std::string(188, 'n') + ".BIN");
  cliconfig::testing::WriteText(capture, testing::sdCaptureBytes(2));
  u.chooseSDCapture = [capture](QWidget*) { return QString::fromStdString(capture.string()); };
  testing::click(testing::buttonWithText(u.win, "Drop a recovered card log, or browse"));
  QComboBox* picker = nullptr;
  ASSERT_TRUE(testing::pumpUntil([&] {
    for (auto* box : u.win->findChildren<QComboBox*>()) {
      if (box->placeholderText() == "Select the source sensor…") picker = box;
    }
    return picker != nullptr;
  }));
  Q_EMIT picker->textActivated(QStringLiteral("Weather mast"));
  testing::click(testing::buttonWithText(u.win, "Upload to cloud"));
  ASSERT_TRUE(testing::pumpUntil([&] { return testing::showsText(u.win, "Upload failed:"); }));
}

const std::vector<screenCase>& screens() {
  static const std::vector<screenCase> all = {
      {"setup", "", "setup", nullptr},
      {"signedout", "", "signedout", nullptr},
      {"signin-waiting", "", "signedout",
       [](ui& u) { signInPhase(u, appcore::SignInPhase::kWaiting, "", ""); }},
      {"signin-paste", "", "signedout",
       [](ui& u) { signInPhase(u, appcore::SignInPhase::kPaste, "", ""); }},
      {"signin-paste-link", "", "signedout",
       [](ui& u) {
         signInPhase(u, appcore::SignInPhase::kPaste,
                     "https://auth.example.com/device/authorize?code=7Q4M-XK2P&client=desktop",
                     "could not open the browser: no handler for https");
       }},
      {"idle", "", "idle", nullptr},
      {"connecting", "", "connecting", nullptr},
      {"relaying", "", "relaying", nullptr},
      {"unreachable", "", "unreachable", nullptr},
      {"dropped", "", "dropped", nullptr},
      {"offline", "", "offline", nullptr},
      {"deployment-menu", "", "idle", [](ui& u) { u.relayTab->openDeploymentMenu(); }},
      {"org-menu", "", "idle", orgMenu},
      {"sim", "", "sim", nullptr},
      {"sim-client", "client", "sim", nullptr},
      {"mesh", "", "sim", meshTab},
      {"sd-import-errors", "", "sim", sdImportErrors},
      {"proxy-idle", "proxy", "idle", nullptr},
      {"proxy-relaying", "proxy", "relaying", nullptr},
      {"proxy-unreachable", "proxy", "unreachable", nullptr},
      {"proxy-sink", "proxy", "idle", proxySink},
      {"proxy-advanced", "proxy", "idle", proxyAdvanced},
      {"outage", "client", "relaying", outage},
      {"proxy-outage", "proxy", "relaying", outage},
      {"unreachable-long", "client", "unreachable", stalled},
      {"proxy-unreachable-long", "proxy", "unreachable", stalled},
      {"proxy-idle-long", "proxy", "idle", outage},
  };
  return all;
}

// The visible part of `w`'s rectangle `r` (in w's coordinates) in window coordinates: cut by
// every container up to the window, except in the directions a scroll area (and its viewport)
// on the way scrolls, where the rest of the content is reached by scrolling; the containers
// around that scroll area do not cut it in that direction either. Every scroll area of the
// window scrolls vertically; horizontally only those whose bar may show.
QRectF visiblePart(const QWidget* w, const QRectF& r, const QWidget* window) {
  QRectF seen = r.translated(w->mapTo(window, QPoint(0, 0)));
  bool scrollsX = false;
  bool scrollsY = false;
  for (const QWidget* a = w->parentWidget(); a != nullptr && a != window; a = a->parentWidget()) {
    const QRectF box(a->mapTo(window, QPoint(0, 0)), a->size());
    const auto* area = qobject_cast<const QAbstractScrollArea*>(a);
    if (const auto* outer = qobject_cast<const QAbstractScrollArea*>(a->parentWidget());
        outer != nullptr && outer->viewport() == a) {
      area = outer;
    }
    scrollsX = scrollsX ||
               (area != nullptr && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    scrollsY = scrollsY || area != nullptr;
    const double left = scrollsX ? seen.left() : std::max(seen.left(), box.left());
    const double right = scrollsX ? seen.right() : std::min(seen.right(), box.right());
    const double top = scrollsY ? seen.top() : std::max(seen.top(), box.top());
    const double bottom = scrollsY ? seen.bottom() : std::min(seen.bottom(), box.bottom());
    seen = QRectF(QPointF(left, top), QPointF(std::max(left, right), std::max(top, bottom)));
  }
  return seen;
}

// The text as drawn: a button's "&&" is one "&", a lone "&" marks a shortcut and is not drawn.
QString shownText(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Where the text of a label or button sits, in the widget's coordinates, and its room: the text
// of `lines` at `fm`, aligned in `room` as the widget aligns it.
QRectF textRect(const QFontMetricsF& fm, const QStringList& lines, const QRectF& room,
                Qt::Alignment align) {
  double w = 0;
  for (const QString& line : lines) w = std::max(w, fm.horizontalAdvance(line));
  const QSizeF size(w, fm.height() * lines.size());
  double x = room.left();
  if (align & Qt::AlignHCenter) x = room.center().x() - w / 2;
  if (align & Qt::AlignRight) x = room.right() - w;
  double y = room.top();
  if (align & Qt::AlignVCenter) y = room.center().y() - size.height() / 2;
  if (align & Qt::AlignBottom) y = room.bottom() - size.height();
  return {QPointF(x, y), size};
}

// Half a pixel for rounding: layouts place on whole pixels, advances are fractional.
constexpr double kSlack = 0.5;

std::string describe(const QWidget* w, const QString& text, const QString& why) {
  return QStringLiteral("%1 \"%2\" (%3)")
      .arg(w->metaObject()->className(), text, why)
      .toStdString();
}

// Every text in `window` that lacks room, described.
std::vector<std::string> clippedTexts(const QWidget* window) {
  std::vector<std::string> out;
  // `room` is where the widget draws its text, `at` where the text goes (both in w's
  // coordinates).
  auto check = [&](const QWidget* w, const QString& text, const QRectF& room, const QRectF& at) {
    if (at.width() > room.width() + kSlack) {
      out.push_back(describe(w, text,
                             QStringLiteral("needs %1 wide, has %2")
                                 .arg(at.width(), 0, 'f', 1)
                                 .arg(room.width(), 0, 'f', 1)));
      return;
    }
    if (at.height() > room.height() + 1) {
      out.push_back(describe(w, text,
                             QStringLiteral("needs %1 high, has %2")
                                 .arg(at.height(), 0, 'f', 1)
                                 .arg(room.height(), 0, 'f', 1)));
      return;
    }
    const QPointF offset = w->mapTo(window, QPoint(0, 0));
    const QRectF seen = visiblePart(w, room, window);
    const QRectF placed = at.intersected(room).translated(offset);
    if (placed.left() < seen.left() - kSlack || placed.right() > seen.right() + kSlack ||
        placed.top() < seen.top() - kSlack || placed.bottom() > seen.bottom() + kSlack) {
      out.push_back(describe(w, text,
                             QStringLiteral("cut by a container: %1,%2 %3x%4 shows of it "
                                            "%5,%6 %7x%8")
                                 .arg(placed.left(), 0, 'f', 0)
                                 .arg(placed.top(), 0, 'f', 0)
                                 .arg(placed.width(), 0, 'f', 0)
                                 .arg(placed.height(), 0, 'f', 0)
                                 .arg(seen.left(), 0, 'f', 0)
                                 .arg(seen.top(), 0, 'f', 0)
                                 .arg(seen.width(), 0, 'f', 0)
                                 .arg(seen.height(), 0, 'f', 0)));
    }
  };
  for (const QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
      const QString text = l->text();
      if (text.isEmpty()) continue;
      if (l->textFormat() == Qt::RichText ||
          (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        continue;
      }
      // Elided on purpose: the whole text is one hover away.
      if (text.endsWith(QChar(0x2026)) && !l->toolTip().isEmpty()) continue;
      if (const auto* e = qobject_cast<const elidedLabel*>(l);
          e != nullptr && e->shownText() != text && e->toolTip() == text) {
        continue;
      }
      const QRectF room =
          QRectF(l->contentsRect()).adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
      if (l->wordWrap()) {
        const int needH = l->heightForWidth(l->width());
        const QRectF at(room.topLeft(),
                        QSizeF(room.width(), needH - (l->height() - room.height())));
        check(w, text, room, at);
        continue;
      }
      check(w, text, room,
            textRect(QFontMetricsF(l->font()), text.split(QLatin1Char('\n')), room,
                     QStyle::visualAlignment(l->layoutDirection(), l->alignment())));
    } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
      const QString text = shownText(b->text());
      if (text.isEmpty()) continue;
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      opt.icon = b->icon();
      opt.iconSize = b->iconSize();
      QStyle::SubElement contents = QStyle::SE_PushButtonContents;
      Qt::Alignment align = Qt::AlignCenter;
      if (qobject_cast<const QRadioButton*>(b) != nullptr) {
        contents = QStyle::SE_RadioButtonContents;
        align = Qt::AlignLeft | Qt::AlignVCenter;
      } else if (qobject_cast<const QCheckBox*>(b) != nullptr) {
        contents = QStyle::SE_CheckBoxContents;
        align = Qt::AlignLeft | Qt::AlignVCenter;
      }
      QRectF room = b->style()->subElementRect(contents, &opt, b);
      if (!b->icon().isNull()) room.adjust(b->iconSize().width() + 4, 0, 0, 0);
      check(w, text, room, textRect(QFontMetricsF(b->font()), {text}, room, align));
    }
  }
  return out;
}

// Window widths of screens narrower than the design, in device-independent pixels.
constexpr int kNarrowScreens[] = {1280, 960};

// Every scroller that may not scroll sideways (the window's own, and every column that scrolls
// only up and down) whose content is wider than what it shows, described.
std::vector<std::string> panesOverrun(const QWidget* window) {
  std::vector<std::string> out;
  for (const QScrollArea* area : window->findChildren<QScrollArea*>()) {
    if (!area->isVisible() || area->widget() == nullptr) continue;
    const bool whole = area->objectName() == QStringLiteral("windowScroller");
    if (!whole && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) continue;
    const int need = std::max(area->widget()->width(), area->widget()->minimumSizeHint().width());
    if (need > area->viewport()->width()) {
      const QPoint at = area->mapTo(window, QPoint(0, 0));
      out.push_back(QStringLiteral("%1 at %2,%3 holds content %4 wide in %5")
                        .arg(whole ? QStringLiteral("the window") : QStringLiteral("a column"))
                        .arg(at.x())
                        .arg(at.y())
                        .arg(need)
                        .arg(area->viewport()->width())
                        .toStdString());
    }
  }
  return out;
}

// One screen at one kit scale.
class EveryScreenFits : public ::testing::TestWithParam<std::tuple<double, size_t>> {
 protected:
  EveryScreenFits() { fx.env().Set("XDG_CONFIG_HOME", fx.dir().c_str()); }
  ~EveryScreenFits() override {
    // Retired screens are deleted once control returns to an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ConfigFixture fx;
};

// The window's clocks stand still: the ages of the mesh nodes and the relay's run time read the
// same however slowly a screen is built and walked, so no text grows while it is measured.
void freezeClocks(ui& u) {
  const auto frozen = std::chrono::system_clock::now();
  appcore::SessionTimings timings;
  timings.uptimeClock = [frozen] { return frozen; };
  u.relayTab = std::make_unique<RelayTab>(u, timings);
  u.meshGateway->setClock([frozen] { return frozen; });
}

// Shows `c` in `win` as the preview does, `width` units wide (the design width when 0) and as
// tall as the design at that scale.
void showScreen(ui& u, QMainWindow& win, ConfigFixture& fx, const screenCase& c, int width = 0) {
  freezeClocks(u);
  fx.env().Set("TAVIX_GUI_PREVIEW", c.preview);
  u.account.setServer("http://127.0.0.1:1");  // nothing listens: a started task fails at once
  u.frame.bodyHost = new Host;
  u.frame.chromeHost = new Host;
  connectShell(u);
  appcore::StartState s;
  s.role = c.role;
  appcore::applyPreview(c.preview, s);
  applyStartState(u, s);
  render(u);
  win.setCentralWidget(u.frame.windowContent());
  win.show();
  if (c.adjust) c.adjust(u);
  const bool shell = u.frame.chromeHost->child() != nullptr;
  win.resize(width > 0 ? kitPxCeil(width)
             : shell   ? kitPxCeil(appcore::kShellWindowW)
                       : kitPxCeil(appcore::kSmallWindowW),
             shell ? static_cast<int>(fitHeight(u) * 1.1f) : kitPxCeil(appcore::kSmallWindowH));
  QApplication::processEvents();
}

// How far the window's content is wider than the window: the window scrolls sideways by that.
int sidewaysScroll(QMainWindow& win) {
  const auto* scroller = win.findChild<QScrollArea*>(QStringLiteral("windowScroller"));
  if (scroller == nullptr) {
    ADD_FAILURE() << "no window scroller";
    return 0;
  }
  return std::max(0, scroller->widget()->minimumSizeHint().width() - scroller->viewport()->width());
}

// The screen in the window a screen as large as the design at that scale gives it (the test's
// own screen is smaller: render() would bound the window to it).
TEST_P(EveryScreenFits, EveryTextHasRoom) {
  const auto [scale, index] = GetParam();
  const screenCase& c = screens()[index];
  testing::scopedKitScale scaled(scale);
  QMainWindow win;
  ui u(qApp, &win);
  showScreen(u, win, fx, c);
  const double shown = scale * win.devicePixelRatioF();
  ASSERT_NE(win.findChild<QScrollArea*>(QStringLiteral("windowScroller")), nullptr);
  auto walk = [&] {
    const std::string at = std::string(c.name) + " at scale " + std::to_string(shown) +
                           ", window " + std::to_string(win.width()) + "x" +
                           std::to_string(win.height());
    // The window never scrolls sideways, and no column grows past its pane.
    for (const std::string& wide : panesOverrun(&win)) ADD_FAILURE() << at << ": " << wide;
    for (const std::string& clipped : clippedTexts(&win)) ADD_FAILURE() << at << ": " << clipped;
  };
  walk();
  // A screen narrower than the design (1920 and 2560 wide at a toolkit scale of 2) bounds the
  // window to it: the columns narrow, wrap or scroll inside themselves.
  for (const int narrow : kNarrowScreens) {
    if (win.width() <= narrow) continue;
    win.resize(narrow, win.height());
    QApplication::processEvents();
    walk();
  }
  u.shutdown();
}

// Named x<percent>_<screen>: Scales/EveryScreenFits.EveryTextHasRoom/x90_proxy_idle.
INSTANTIATE_TEST_SUITE_P(Scales, EveryScreenFits,
                         ::testing::Combine(::testing::ValuesIn(kScales),
                                            ::testing::Range<size_t>(0, screens().size())),
                         [](const ::testing::TestParamInfo<std::tuple<double, size_t>>& info) {
                           std::string name =
                               "x" +
                               std::to_string(static_cast<int>(std::get<0>(info.param) * 100)) +
                               "_" + screens()[std::get<1>(info.param)].name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A user's own scale of 2 on a 2560- or 1920-pixel-wide display leaves the window 1280 or 960
// units wide, narrower than the design: the columns and tables narrow, wrap or scroll inside
// themselves, and the window never scrolls sideways.
class NarrowWindowFits : public ::testing::TestWithParam<std::tuple<int, const char*>> {
 protected:
  NarrowWindowFits() { fx.env().Set("XDG_CONFIG_HOME", fx.dir().c_str()); }
  ~NarrowWindowFits() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  ConfigFixture fx;
};

TEST_P(NarrowWindowFits, NothingScrollsTheWindowSideways) {
  const auto [width, name] = GetParam();
  const auto& all = screens();
  const auto c = std::find_if(all.begin(), all.end(),
                              [&](const screenCase& s) { return std::string(s.name) == name; });
  ASSERT_NE(c, all.end());
  QMainWindow win;
  ui u(qApp, &win);
  showScreen(u, win, fx, *c, width);
  EXPECT_EQ(sidewaysScroll(win), 0) << name << " in a window " << width << " wide";
  for (const std::string& clipped : clippedTexts(&win)) {
    ADD_FAILURE() << name << ", window " << win.width() << "x" << win.height() << ": " << clipped;
  }
  u.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowWindowFits,
                         ::testing::Combine(::testing::Values(1280, 960),
                                            ::testing::Values("mesh", "sd-import-errors")),
                         [](const ::testing::TestParamInfo<std::tuple<int, const char*>>& info) {
                           std::string name = "w" + std::to_string(std::get<0>(info.param)) + "_" +
                                              std::get<1>(info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tavix::app
