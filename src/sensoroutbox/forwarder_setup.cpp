/*
 * Reads the environment to decide whether records are stored and where, then opens the outbox and
 * passes it to a new forwarder. The outbox is opened first, so when that fails no task has been
 * started and the caller simply gets null.
 */
#include "sensoroutbox/forwarder_setup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/files.h"
#include "sensoroutbox/structured_log.h"

namespace tavix::sensoroutbox {
namespace {

// Unset and set to nothing both read as empty, so callers need only one test.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool StoreAndForwardWanted(bool hasObservationQueue) {
  return hasObservationQueue || !env("TAVIX_SENSOR_GATEWAY").empty();
}

std::filesystem::path OutboxPath() {
  // A path from the environment is returned before any folder is created; only the default
  // location gets one.
  if (std::string p = env("TAVIX_SENSOR_OUTBOX"); !p.empty()) return p;
  auto dir = base::UserConfigDir();
  if (!dir) return "sensor-outbox.db";
  const std::filesystem::path folder = *dir / "tavix";
  // Errors are left for the open to report.
  std::error_code ec;
  // This makes the configuration directory and its parents; mkdir then adds the last folder, as it
  // can take the mode, which the umask may still narrow. If the folder exists, mkdir fails and the
  // result is ignored.
  std::filesystem::create_directories(*dir, ec);
  ::mkdir(folder.c_str(), 0755);
  return folder / "sensor-outbox.db";
}

std::shared_ptr<SensorForwarder> EnableSensorForwarder(ForwarderLinks links,
                                                       const base::Context& parent,
                                                       const Timings& timings) {
  const std::filesystem::path path = OutboxPath();
  auto outbox = SensorOutbox::Open(path);
  if (!outbox) {
    LogEntry(Level::Error, "sensor outbox open failed — store-and-forward DISABLED",
             {{"path", path.string()}, {"err", outbox.error().Message()}});
    return nullptr;
  }
  auto fwd =
      std::make_shared<SensorForwarder>(std::move(*outbox), std::move(links), parent, timings);
  LogEntry(Level::Info, "sensor store-and-forward enabled", {{"outbox", path.string()}});
  return fwd;
}

}  // namespace tavix::sensoroutbox
