/*
 * Sends the operator pads' frames as tasks of the given group and hands the emitters' stopping to
 * their slots. The tasks capture copies and never `this`, so later changes to the tab do not reach
 * a send already started.
 */
#include "appcore/sim_tab_state.h"

#include <utility>

#include "clilog/clilog.h"

namespace tavix::appcore {

bool SimTabState::emitting() const { return anyEmitting({&camCancel, &mfCancel, &vfCancel}); }

void SimTabState::stopAll(const EmitterHooks& hooks) {
  stopAllSims(hooks, {&camCancel, &mfCancel, &vfCancel});
}

void SimTabState::stopEmitters() {
  for (EmitterSlot* slot : {&camCancel, &mfCancel, &vfCancel}) slot->stop();
}

base::CancelFunc SimTabState::streamPad(base::TaskGroup& tasks, simulator::FrameMaker active,
                                        simulator::FrameMaker stop) const {
  // Derived from the group's context, so the stream ends when the pad is released or when the
  // group is cancelled, whichever comes first. The task uses this context and ignores its own
  // parameter, which would not hear the release.
  auto [ctx, cancel] = base::Context::WithCancel(tasks.ctx());
  tasks.Go([ctx, target = padTarget, active = std::move(active), stop = std::move(stop)](
               const base::Context&) { simulator::streamMavFrames(ctx, target, active, stop); });
  return cancel;
}

void SimTabState::setCameraMode(base::TaskGroup& tasks, bool ir) {
  // Set before the task starts, so a calibration requested right afterwards goes by the new mode.
  // It is not taken back if the send fails.
  cameraIR_ = ir;
  tasks.Go([ir, target = padTarget](const base::Context& ctx) {
    simulator::sendOneShot(ctx, target, simulator::cameraModeFrame(ir), "mode dial",
                           ir ? "[mavcontrol] DIGICAM camera mode -> IR"
                              : "[mavcontrol] DIGICAM camera mode -> visible");
  });
}

void SimTabState::runIRCalibration(base::TaskGroup& tasks) const {
  if (!cameraIR_) {
    clilog::Print("[mavcontrol] IR calibration skipped — switch to IR mode first");
    return;
  }
  tasks.Go([target = padTarget](const base::Context& ctx) {
    simulator::sendOneShot(ctx, target, simulator::irCalibrationFrame(), "ircal dial",
                           "[mavcontrol] DIGICAM IR calibration triggered");
  });
}

}  // namespace tavix::appcore
