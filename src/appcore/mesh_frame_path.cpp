/*
 * Handles a frame in a fixed order: liveness stamp, model, log rows, then the telemetry stage and,
 * unless that one ends the frame, the location stage. Both stages work alike: they build a record,
 * note whether anything is uploading, offer the record to their queue, and add an upload row only
 * if something was. Records are therefore queued even while nothing uploads, and a full queue then
 * goes unreported.
 */
#include "appcore/mesh_frame_path.h"

#include <cstdlib>
#include <variant>

#include "appcore/mesh_console.h"
#include "base/crypto.h"
#include "clilog/clilog.h"
#include "sensormesh/node_fix.h"
#include "sensoroutbox/conversion.h"

namespace tavix::appcore {

MeshFramePath::MeshFramePath(
    MeshLinkState& link, std::shared_ptr<sensormesh::Model> model,
    std::shared_ptr<base::BoundedQueue<protocol::SensorObservation>> observations,
    std::shared_ptr<base::BoundedQueue<protocol::LocationReport>> locations,
    MeshFramePathHooks hooks)
    : link_(link),
      model_(std::move(model)),
      observations_(std::move(observations)),
      locations_(std::move(locations)),
      hooks_(std::move(hooks)) {}

sensormesh::WallClock::time_point MeshFramePath::now() const {
  return hooks_.now ? hooks_.now() : sensormesh::WallClock::now();
}

// Either hook is enough, and an unset hook counts as false.
bool MeshFramePath::uploading() const {
  return (hooks_.forwarding && hooks_.forwarding()) || (hooks_.roleLive && hooks_.roleLive());
}

std::string MeshFramePath::nodeName(const std::string& key) const {
  return model_ ? model_->NodeName(key) : std::string();
}

void MeshFramePath::emit(const logLine& l) const {
  if (hooks_.appendLog) hooks_.appendLog(l);
}

void MeshFramePath::OnFrame(const sensormesh::Frame& f) {
  // One clock reading serves the liveness stamp, the log rows and the records, so all of them
  // carry the same time for a frame.
  const auto t = now();
  link_.lastFrame.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  // Must precede the two handlers, which ask the model for names, positions and ignored nodes: a
  // contact frame that introduces a node can then already show its name in its own location row.
  if (model_) model_->Ingest(f);

  const logLine frameLine{meshClock(t), "debug", "frame", f.Summary};
  if (hooks_.writeLogLine) hooks_.writeLogLine(meshFileLine(frameLine));
  emit(frameLine);
  if (const char* env = std::getenv(kMeshFrameLogEnv); env && *env) {
    clilog::Printf("[meshframe] type=0x{:02x} {} hex={}", f.Type, f.Summary,
                   base::HexEncode(f.Payload));
  }

  // Frames without telemetry come back true and go on to handleLocation, which makes its own
  // ignore check on the key of the fix.
  if (!handleTelemetry(f, t)) return;
  handleLocation(f, t);
}

bool MeshFramePath::handleTelemetry(const sensormesh::Frame& f,
                                    sensormesh::WallClock::time_point t) {
  const auto* resp = std::get_if<sensormesh::TelemetryResp>(&f.Record);
  if (!resp || !observations_) return true;
  const std::string& key = resp->Key;
  if (model_ && model_->IsIgnored(key)) return false;

  auto obs = sensoroutbox::ObservationFromTelemetry(key, resp->Telemetry, t);
  const std::string name = nodeName(key);
  const std::string ts = meshClock(t);
  emit(meshTelemetryReadLine(ts, name, obs));
  const bool up = uploading();
  // The push below moves obs away, so the upload row needs a copy taken first. It is made only
  // when that row will be written.
  protocol::SensorObservation shown = up ? obs : protocol::SensorObservation{};
  const bool queued = observations_->TryPush(std::move(obs));
  if (up) {
    emit(meshCloudUploadLine(ts, name, shown,
                             {queued, hooks_.roleLive && hooks_.roleLive(), link_.cloudUp.load()}));
  }
  return true;
}

void MeshFramePath::handleLocation(const sensormesh::Frame& f,
                                   sensormesh::WallClock::time_point t) {
  sensormesh::PositionLookup lookup;
  // The lambda holds its own shared_ptr, so the model lives as long as the lookup does.
  if (model_) lookup = [m = model_](const std::string& key) { return m->PositionOf(key); };
  auto fix = sensormesh::AdvertLocation(f, lookup);
  // The test for a missing fix has to stay first, since the ignore check reads its key.
  if (!fix || !locations_ || (model_ && model_->IsIgnored(fix->Key))) return;

  auto report = sensoroutbox::LocationReportFromContact(fix->Key, fix->Lat, fix->Lon, fix->AdvType,
                                                        protocol::ZonedTime::Local(t));
  const bool up = uploading();
  const bool queued = locations_->TryPush(std::move(report));
  if (up) {
    emit(meshLocationLine(meshClock(t), nodeName(fix->Key), fix->Key, fix->Lat, fix->Lon,
                          {queued, hooks_.roleLive && hooks_.roleLive(), link_.cloudUp.load()}));
  }
}

}  // namespace tavix::appcore
