// One-line texts of companion payloads, for the frame log and the console. Pure, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sensormesh/frame_record.h"

namespace tavix::sensormesh {

// The first n bytes as "0a 1b 2c", with " …" when bytes were left out.
std::string hexShort(std::span<const uint8_t> b, size_t n);

// "SELF_INFO name=\"gw\" pub=a1b2c3 ...", "BATTERY 4100mV", "TELEMETRY pub=... temp=...", ...
// The payload includes the code byte; an empty payload gives "".
std::string decodeSummary(std::span<const uint8_t> payload);

// decodeSummary of a payload already decoded into `record` (DecodeFrameRecord of it).
std::string summaryOf(std::span<const uint8_t> payload, const FrameRecord& record);

}  // namespace tavix::sensormesh
