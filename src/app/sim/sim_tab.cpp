/*
 * Builds the simulator tab's widgets and connects their taps to the emitter slots in ui::sim. The
 * widgets hold no run state: simColumn reads the slots once as it builds, and a Start or Stop tap
 * goes through appcore::runSim or appcore::stopSim with the hooks from simHooks. The refresh hook
 * leads back through refreshSimTab to rebuildWorkspace, which replaces the column so that dots,
 * chips and footer match the slots again. The ui object is captured by reference throughout, so it
 * must outlive the widgets and the hooks.
 */
#include "app/sim/sim_tab.h"

#include <fmt/format.h>

#include "app/kit/icons.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/run_on_ui.h"
#include "app/shell/signed_in_shell.h"
#include "app/sim/pad_widgets.h"
#include "simulator/drone.h"
#include "simulator/test_pattern.h"
#include "videofeed/puller.h"

namespace tavix::app {
namespace {

// Serves as both the card's caption and the puller's address, so the two can't disagree.
constexpr const char* kFeedSource = "127.0.0.1:5554";

QWidget* card(QWidget* inner) {
  return stack({roundedRect(colSurface, colLine, 10, 1), inset(inner, 11, 11, 13, 13)});
}

QWidget* note() {
  QWidget* row = iconRow(
      10, {glyph("beaker", colAmber, 15),
           wrappedLeft2("Internal test tooling — start each emitter on its own to exercise the "
                        "relay without real hardware.",
                        colAmber, 320)});
  return stack({roundedRect(withAlpha(colAmber, 20), withAlpha(colAmber, 64), 7, 1),
                inset(row, 10, 10, 14, 14)});
}

// The drone stands in beside whichever role this machine runs: beside the proxy its documented
// port would collide with the proxy's own MAVLink listener.
simulator::DroneAddrs droneAddrs(const ui& u) {
  return simulator::DroneAddrsForRole(appcore::roleText(u.relay.role()));
}

QString telemetryCaption(const simulator::DroneAddrs& a) {
  const auto port = [](const std::string& hp) { return hp.substr(hp.rfind(':')); };
  return QString::fromStdString(fmt::format("udp://{} → {}", a.Listen, port(a.TelemetryDst)));
}

}  // namespace

appcore::EmitterHooks simHooks(ui& u) {
  // The task's own context is dropped in go because fn takes no argument; simModule hands
  // u.tasks.ctx() to runSim separately.
  return {
      .go = [&u](std::function<void()> fn) { u.tasks.Go([fn](const base::Context&) { fn(); }); },
      .post = [](std::function<void()> fn) { RunOnUI(std::move(fn)); },
      .refresh = [&u] { refreshSimTab(u); },
  };
}

void refreshSimTab(ui& u) {
  // Skipping the rebuild on another tab loses nothing, since the column reads the slots afresh
  // when it is next built.
  if (u.tabKey == appcore::TabKey::kSim) rebuildWorkspace(u);
}

// The stop flag picks only the icon and colours; what a tap does is decided by onTap alone, so the
// caller must keep the two in step.
QWidget* simChip(const QString& label, bool stop, std::function<void()> onTap) {
  QWidget* icon =
      stop ? fixed(8, 8, roundedRect(colDanger, colTransparent, 1, 0)) : playTri(colOlive, 9);
  const QColor ink = stop ? colDanger : colOlive;
  QWidget* row = inset(iconRow(6, {icon, txt(label, ink, 11.5, true)}), 6, 6, 12, 12);
  QWidget* face = stack({roundedRect(stop ? colTransparent : withAlpha(colOlive, 31),
                                     stop ? QColor(122, 54, 54) : withAlpha(colOlive, 77), 6, 1),
                         row});
  return newTappable(face, std::move(onTap));
}

QWidget* simModule(ui& u, std::string_view icon, const QString& name, const QString& role,
                   const QString& endpoint, appcore::EmitterSlot& slot, std::string runName,
                   appcore::EmitterRun run) {
  // Read once, so dot, chip and accessible name agree within one build. They go stale when the
  // slot changes, until the next rebuild.
  const bool running = slot.running();
  QWidget* status = running ? dotWithRing(colGreen, 7) : dot(colT4, 7);
  // The slot is captured by reference and must outlive the card, while runName and run are copied
  // because these parameters are gone by the time of a tap.
  QWidget* chip = running
                      ? simChip("Stop", true, [&u, &slot] { appcore::stopSim(simHooks(u), slot); })
                      : simChip("Start", false, [&u, &slot, runName, run] {
                          appcore::runSim(u.tasks.ctx(), simHooks(u), runName, slot, run);
                        });
  // Every module has a Start chip: the name says which.
  chip->setAccessibleName((running ? QStringLiteral("Stop ") : QStringLiteral("Start ")) + name);
  QWidget* head = border(nullptr, nullptr,
                         iconRow(8, {status, glyph(icon, colT3, 14), txt(name, colT1, 13, true),
                                     txt(role.toUpper(), colT4, 9.5)}),
                         center(chip), spacer());
  return card(tightColumn(7, {head, monoTxt(endpoint, colT3, 11.5)}));
}

QWidget* simFooter(ui& u) {
  const bool emitting = u.sim.emitting();
  QWidget* state = emitting
                       ? iconRow(7, {dotWithRing(colGreen, 7), txt("Emitting", colGreen, 11.5)})
                       : iconRow(7, {dot(colT4, 7), txt("All stopped", colT3, 11.5)});
  // Stays tappable with nothing running; stopAll is then still called.
  QWidget* stopAll = newTappable(txt("Stop all", colT3, 12), [&u] { u.sim.stopAll(simHooks(u)); });
  return border(nullptr, nullptr, state, center(stopAll), spacer());
}

QWidget* simColumn(ui& u) {
  u.relayLeftHost = nullptr;
  // Worked out once per build and copied into the telemetry run, so the caption shows the
  // addresses that a start from this card uses.
  const simulator::DroneAddrs drone = droneAddrs(u);
  // The listen address is copied at build time: after a change to cameraListen, the column must be
  // rebuilt before Start uses the new one.
  QWidget* camera = simModule(
      u, "drone", "Camera", "Drone · RTSP", QString::fromStdString("rtsp://" + u.sim.cameraListen),
      u.sim.camCancel, "camera", [listen = u.sim.cameraListen](const base::Context& ctx) {
        return simulator::runCameraSim(ctx, listen);
      });
  QWidget* telemetry =
      simModule(u, "drone", "Telemetry", "Drone · MAVLink", telemetryCaption(drone), u.sim.mfCancel,
                "mavfeed", [drone](const base::Context& ctx) {
                  return simulator::RunDroneMAVLink(ctx, drone.Listen, drone.TelemetryDst);
                });
  QWidget* feed = simModule(
      u, "monitor", "Videofeed pull", "GCS · UDP", QString("udp://") + kFeedSource, u.sim.vfCancel,
      "videofeed", [](const base::Context& ctx) { return videofeed::Pull(ctx, kFeedSource); });
  QWidget* column =
      tightColumn(11, {note(), eyebrow("Emitters", colT4), camera, telemetry, feed,
                       eyebrow("Operator input", colT4),
                       manualControlModule(u, QString::fromStdString("udp://" + u.sim.padTarget)),
                       cameraControlModule(u), simFooter(u)});
  return inset(column, 16, 16, 18, 18);
}

}  // namespace tavix::app
