// Mesh telemetry and node positions turned into the two cloud records.
//
// An observation names every measurement as a channel whose type states its unit or encoding,
// in a fixed order; the node's kind comes from its role; the node's own capture time is used
// only when its clock is GPS-disciplined. Pure functions, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "protocol/sensor.h"
#include "sensormesh/telemetry.h"

namespace tavix::sensoroutbox {

// `nodeKey`: the node's six hex digits; `fallback`: when the telemetry was received. The
// observation carries no id (the forwarder gives one); CapturedAt is UTC.
protocol::SensorObservation ObservationFromTelemetry(
    const std::string& nodeKey, const sensormesh::SensorTelemetry& t,
    std::chrono::system_clock::time_point fallback);

// State of charge of a LiPo cell from its voltage along a fixed discharge curve: a whole number
// from 0 (3.3 V and below) to 100 (4.2 V and above).
double batterySoCPercent(double volts);

// The report keeps `reportedAt` as given, zone included. No id (the forwarder gives one).
protocol::LocationReport LocationReportFromContact(const std::string& nodeKey, double lat,
                                                   double lon, uint8_t advType,
                                                   const protocol::ZonedTime& reportedAt);

// Advert type 1 "gateway", 2 "repeater", anything else (sensors included) "beacon".
std::string kindForAdvType(uint8_t advType);

}  // namespace tavix::sensoroutbox
