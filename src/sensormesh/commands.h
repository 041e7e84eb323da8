// Builders of every command the program sends to the companion radio.
//
// Each returns the complete bytes to write (framed with frameCmd), except CliCmd, a text line
// for nodes that read text commands on the same stream. Pure, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sensormesh/frame.h"

namespace tavix::sensormesh {

// Bits of cmdSetAutoadd: which advertisers the radio adds to its contacts by itself.
constexpr uint8_t autoAddRepeater = 4;
constexpr uint8_t autoAddSensor = 16;

Bytes cmdAppStart(std::string_view appName);
Bytes cmdSetDeviceTime(uint32_t epoch);
Bytes cmdSetAutoadd(uint8_t bits);
// Flooded through the mesh, or zero-hop to direct neighbours only.
Bytes cmdSelfAdvert(bool flood);
Bytes cmdDeviceQuery();
Bytes cmdGetContacts();
Bytes cmdGetBattery();
Bytes CmdRemoveContact(const PublicKey& key);
Bytes cmdSendLogin(const PublicKey& key, std::string_view credential);
Bytes cmdSendTelemetryReq(const PublicKey& key);
Bytes cmdSendSelfTelemetryReq();
// Frequency in MHz and bandwidth in kHz, sent as kHz and Hz rounded half up. Values outside
// what the radio could take (negative, not finite) are sent as 0 rather than wrapped.
Bytes CmdSetRadioParams(double freqMHz, double bwKHz, uint8_t sf, uint8_t cr);
// The text followed by CR LF, not framed.
Bytes CliCmd(std::string_view text);

}  // namespace tavix::sensormesh
