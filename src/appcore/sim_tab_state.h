// The simulator tab's own state and the frames its operator pads send: the slots of the three
// emitters (Camera, Telemetry, Videofeed pull), the camera mode last chosen on the camera-control
// pad, and where the pads send.
//
// Threads. The GUI thread alone reads and writes it (the slots' rule, appcore/emitter_slots.h).
// Every pad send runs on a task of the window's task group with its own socket and a copy of the
// target, so it shares nothing with this object; quitting the group cancels and joins them. Sends
// that fail are not reported here (simulator/pad_stream.h logs what it must).
#pragma once

#include <string>

#include "appcore/emitter_slots.h"
#include "base/context.h"
#include "base/task_group.h"
#include "simulator/pad_stream.h"
#include "simulator/pads.h"

namespace tavix::appcore {

class SimTabState {
 public:
  // Each holds its emitter's cancel function while that emitter runs.
  EmitterSlot camCancel;  // the RTSP test-pattern camera
  EmitterSlot mfCancel;   // the simulated drone's MAVLink telemetry
  EmitterSlot vfCancel;   // the video feed puller
  // The client role's listener for a ground station's MAVLink (tests point it at their own
  // socket).
  std::string padTarget{simulator::padTarget};
  // Where the camera serves its test pattern (tests point it at a port they hold).
  std::string cameraListen{"127.0.0.1:6554"};

  // The last camera mode sent: infrared when true. Not kept across runs of the program.
  bool cameraIR() const { return cameraIR_; }

  // The footer's "Emitting": at least one emitter runs (the pads do not count).
  bool emitting() const;
  // "Stop all": stops the running emitters in the order camera, telemetry, feed, then refreshes
  // once.
  void stopAll(const EmitterHooks& hooks);
  // Quitting: stops every emitter without a refresh (the window is going).
  void stopEmitters();

  // A held pad button: streams `active` to padTarget until the returned function is called, then
  // sends `stop` three times.
  base::CancelFunc streamPad(base::TaskGroup& tasks, simulator::FrameMaker active,
                             simulator::FrameMaker stop) const;
  // Remembers the mode at once, then sends the three camera-mode frames.
  void setCameraMode(base::TaskGroup& tasks, bool ir);
  // In IR mode sends the three IR calibration frames; otherwise logs that it was skipped and
  // sends nothing.
  void runIRCalibration(base::TaskGroup& tasks) const;

 private:
  bool cameraIR_ = false;
};

}  // namespace tavix::appcore
