// Whether a proxy run stores and forwards sensor records, where the outbox file lives, and the
// making of the run's forwarder. Reads the environment; any thread.
//
//   TAVIX_SENSOR_GATEWAY  non-empty: store-and-forward is on even without an observation queue
//                         (and the run then reads a USB gateway itself)
//   TAVIX_SENSOR_OUTBOX   non-empty: the outbox file, used as given
#pragma once

#include <filesystem>
#include <memory>

#include "base/context.h"
#include "sensoroutbox/forwarder.h"

namespace tavix::sensoroutbox {

// On with an observation queue or with TAVIX_SENSOR_GATEWAY set; a location queue alone does
// not switch it on.
bool StoreAndForwardWanted(bool hasObservationQueue);

// TAVIX_SENSOR_OUTBOX; else <user config dir>/tavix/sensor-outbox.db, its folder created (mode
// 0755; a failure there shows when the file is opened); else "sensor-outbox.db" in the working
// directory when the user configuration directory is unknown.
std::filesystem::path OutboxPath();

// Opens the outbox at OutboxPath() and makes the forwarder under `parent`. Logs "sensor
// store-and-forward enabled" (outbox=path), or on failure "sensor outbox open failed —
// store-and-forward DISABLED" (path, err) and returns null: the run then goes on without it.
std::shared_ptr<SensorForwarder> EnableSensorForwarder(ForwarderLinks links,
                                                       const base::Context& parent,
                                                       const Timings& timings = {});

}  // namespace tavix::sensoroutbox
