/*
 * Two locks split the work: one puts start and stop in sequence, the other guards only the
 * callback slot, so units can still be delivered while a start or stop holds its own lock.
 */
#include "simulator/camera_path.h"

#include <mutex>

namespace tavix::simulator {
namespace {

std::mutex camMu;  // guards camCallback only
NALCallback camCallback;

std::mutex captureMu;  // serialises start and stop of the one capture

CameraCapture& processCapture() {
  static CameraCapture capture(simulatorOnNAL);
  return capture;
}

}  // namespace

void setCameraCallback(NALCallback callback) {
  std::lock_guard lock(camMu);
  camCallback = std::move(callback);
}

int startCapture(int width, int height, int fps, int bitrateKbps, const CaptureOptions& options) {
  std::lock_guard lock(captureMu);
  return processCapture().Start(width, height, fps, bitrateKbps, options);
}

void stopCapture() {
  std::lock_guard lock(captureMu);
  processCapture().Stop();
}

void simulatorOnNAL(std::span<const uint8_t> unit, uint64_t ptsMicros) {
  NALCallback callback;
  {
    std::lock_guard lock(camMu);
    // Calling the copy after unlocking lets a callback call setCameraCallback without deadlock; a
    // replaced callback may therefore still run briefly.
    callback = camCallback;
  }
  if (callback) callback(unit, ptsMicros);
}

}  // namespace tavix::simulator
