// The one callback through which every frame from the gateway radio enters the mesh tab: stamps
// the link's liveness, feeds the node model, logs the frame, and turns sensor telemetry into
// observations and position-bearing adverts into location reports, offered to the two cloud
// queues without ever blocking. What a frame says is read from the record sensormesh decoded it
// into (Frame::Record); this path never looks at payload bytes except to log them.
//
// Threads. OnFrame runs on the link's task, one frame at a time; everything it touches is an
// atomic, a locked model, a bounded queue or a hook that must be callable from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "appcore/mesh_link_state.h"
#include "appcore/ui_types.h"
#include "base/bounded_queue.h"
#include "protocol/sensor.h"
#include "sensormesh/frame.h"
#include "sensormesh/model.h"

namespace tavix::appcore {

// Non-empty: every frame is also written to the process log in hex (read for each frame).
inline constexpr const char* kMeshFrameLogEnv = "TAVIX_MESH_FRAMELOG";

struct MeshFramePathHooks {
  std::function<void(const logLine&)> appendLog;           // the console; any thread
  std::function<void(std::string_view)> writeLogLine;      // the log file; any thread
  std::function<bool()> roleLive;                          // a relay run is live
  std::function<bool()> forwarding;                        // the mesh forwarder runs
  std::function<sensormesh::WallClock::time_point()> now;  // empty: the system clock
};

class MeshFramePath {
 public:
  // `model` and the queues may be empty; what needs them is then skipped.
  MeshFramePath(MeshLinkState& link, std::shared_ptr<sensormesh::Model> model,
                std::shared_ptr<base::BoundedQueue<protocol::SensorObservation>> observations,
                std::shared_ptr<base::BoundedQueue<protocol::LocationReport>> locations,
                MeshFramePathHooks hooks);

  void OnFrame(const sensormesh::Frame& f);

 private:
  sensormesh::WallClock::time_point now() const;
  bool uploading() const;
  std::string nodeName(const std::string& key) const;
  void emit(const logLine& l) const;
  // False when the frame is finished (its node is ignored).
  bool handleTelemetry(const sensormesh::Frame& f, sensormesh::WallClock::time_point now);
  void handleLocation(const sensormesh::Frame& f, sensormesh::WallClock::time_point now);

  MeshLinkState& link_;
  std::shared_ptr<sensormesh::Model> model_;
  std::shared_ptr<base::BoundedQueue<protocol::SensorObservation>> observations_;
  std::shared_ptr<base::BoundedQueue<protocol::LocationReport>> locations_;
  MeshFramePathHooks hooks_;
};

}  // namespace tavix::appcore
