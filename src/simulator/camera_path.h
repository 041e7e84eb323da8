// The process-wide camera path: at most one camera capture at a time, its units handed to one
// registered callback. Nothing in the program starts it yet; it is there for an emitter that
// wants a live camera in place of the test pattern (registering the RTSP server's SendNAL).
// Until a callback is registered the units are dropped.
//
// Threads: every function may be called from any thread. Start and stop are serialised; the
// callback is called on the capture's reader thread, outside the registration lock.
#pragma once

#include <cstdint>
#include <span>

#include "simulator/camera_capture.h"
#include "simulator/nal_callback.h"

namespace tavix::simulator {

// Registers the receiver of the camera's units (an empty function unregisters).
void setCameraCallback(NALCallback callback);

// Starts the one capture, replacing one that runs; returns CameraCapture::Start's result.
int startCapture(int width, int height, int fps, int bitrateKbps,
                 const CaptureOptions& options = {});
// Stops the capture and lets ffmpeg finish its pending frames.
void stopCapture();

// Where every captured unit arrives: passed on to the registered callback, if any.
void simulatorOnNAL(std::span<const uint8_t> unit, uint64_t ptsMicros);

}  // namespace tavix::simulator
