// The console lines of the mesh tab: the "↓" line of every telemetry read and the "↑" lines of
// records handed to the cloud queues (dropped, buffering behind a dead link, or sent), plus the
// layout the mesh logger writes to the log file. Pure functions, any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "appcore/ui_types.h"
#include "protocol/sensor.h"

namespace tavix::appcore {

// "N" for 0 and above, else "S"; "E" for 0 and above, else "W".
std::string latHemi(double lat);
std::string lonHemi(double lon);

// "<asset> · <measurements> · <position>": the node kind's expected measurements first (missing
// ones marked "—"), then further channels, then role and flag channels; the position with
// hemisphere letters, or "—".
std::string formatTelemetryValues(std::string_view name, const protocol::SensorObservation& o);

// Local time of day as "15:04:05.000".
std::string meshClock(std::chrono::system_clock::time_point t);
// The log file's layout of a mesh line: "%s %-5s %-8s %s", the message's control characters
// escaped (base::EscapeControl) as in every other line of the log.
std::string meshFileLine(const logLine& l);

// What the upload lines need to know at the time of the offer.
struct meshUploadContext {
  bool queued = false;
  bool roleLive = false;  // a relay run carries the records
  bool cloudUp = false;
};

logLine meshTelemetryReadLine(std::string_view ts, std::string_view name,
                              const protocol::SensorObservation& o);
logLine meshCloudUploadLine(std::string_view ts, std::string_view name,
                            const protocol::SensorObservation& o, meshUploadContext c);
// `name` empty: the node key names the node.
logLine meshLocationLine(std::string_view ts, std::string_view name, std::string_view key,
                         double lat, double lon, meshUploadContext c);

}  // namespace tavix::appcore
