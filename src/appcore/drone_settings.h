// The proxy role's drone link settings: where the drone's MAVLink endpoint and RTSP server are,
// or which local port receives pushed RTP and in which codec. Checks, the derived endpoint
// addresses, and their keys in config.json.
//
// DroneSettings is plain data owned by the GUI thread; the relay run gets a DroneLink copy made
// on that thread when it is launched, so no other task reads the settings. DroneSettingsStore
// loads and saves them (GUI thread; file and credential-store calls are bounded, 3 s at most).
// The RTSP password never reaches config.json or a log line: it is kept in the credential store
// (credentials.json with TAVIX_NO_KEYRING) under kDronePasswordAccount.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "appcore/role_info.h"
#include "base/error.h"
#include "cliconfig/context.h"
#include "rtsp/url.h"

namespace tavix::appcore {

// Each check trims surrounding white space first.
bool isIPv4(std::string_view s);           // four parts of 1-3 digits, each at most 255
bool isPort(std::string_view s);           // digits only, 1-65535
bool isHostPort(std::string_view s);       // non-empty host (IPv6 in brackets) and a valid port
bool isDroneRTSPAddr(std::string_view s);  // accepted by rtsp::URL::Parse and not blank

// A drone RTSP address parsed for a relay run: blank text gives an empty URL. An error names
// neither the user nor the password, so it may be logged as it is.
base::Result<rtsp::URL> parseDroneRTSP(std::string_view addr);

// What a relay run uses of the settings.
struct DroneLink {
  std::string mavAddr;  // drone MAVLink host:port, or empty
  // The drone RTSP source (password included), empty when the settings name none. DroneSettings
  // only ever puts a value here; an error is what parseDroneRTSP gave for text handed in some
  // other way, and the run reports it when it builds its configuration.
  base::Result<rtsp::URL> rtsp;
  bool sink = false;           // the camera pushes RTP to this machine
  int sinkPort = 0;            // 0 when the typed port is invalid
  std::string codec = "h264";  // or "h265", as rtpCodecVal gives it
};

struct DroneSettings {
  std::string droneIP = "192.168.0.203";
  std::string droneRTSPPort = "554";
  bool droneAdv = false;
  std::string droneMav;
  std::string droneRTSPManual;  // holds the RTSP password, if any; show it masked
  std::string videoMode = "rtsp";
  std::string rtpSinkPort = "11500";
  std::string rtpCodec = "h264";

  // Simple form: the typed IP trimmed when it is a valid IPv4 address, else empty.
  std::string droneHost() const;
  // Something is typed as the IP, and it is not a valid IPv4 address.
  bool droneIPInvalid() const;
  std::string droneMavAddr() const;
  std::string droneRTSPAddr() const;
  int rtpSinkPortNum() const;
  bool videoSink() const;
  std::string rtpCodecVal() const;
  // Any role but the proxy is valid whatever the settings hold.
  bool droneCfgValid(Role role) const;
  // The one place the RTSP address is parsed for a run.
  DroneLink link() const;
  // The advanced form, filled with what the simple form derives; an IP that is not valid is
  // carried over as typed, with the MAVLink port, for the user to mend.
  DroneSettings toAdvanced() const;

  bool operator==(const DroneSettings&) const = default;
};

// The port a drone's MAVLink endpoint listens on when only its IP address is given.
inline constexpr std::string_view kDroneMavlinkPort = "14550";

// Account of the RTSP password's entry in the credential store.
inline constexpr std::string_view kDronePasswordAccount = "drone-rtsp";

// The five drone keys of `ctx` set from `s` (drone_rtsp without its password); the password is
// returned.
std::string applyDroneKeys(const DroneSettings& s, cliconfig::Context& ctx);

// The settings a context describes, the stored RTSP password joined back into an advanced URL.
DroneSettings droneSettingsFromContext(const cliconfig::Context& ctx,
                                       std::string_view storedPassword);

class DroneSettingsStore {
 public:
  // Defaults, then config.json. A drone_rtsp that still holds a password (written by an older
  // version) has it moved into the credential store and config.json saved once without it.
  // Unreadable configuration keeps the defaults silently.
  DroneSettings Load();

  // Writes the keys when the settings are valid for `role` and differ from what config.json
  // holds; a key whose value in the file did not read stays as it stood until its setting is
  // changed. Stores or removes the password only when it changed. A config.json that does not load
  // is kept aside by the save, which then writes the keys into a new file ("[drone-cfg] load for
  // save: ..." says why). A write that fails is an error line ("[drone-cfg] save: ..." or
  // "[drone-cfg] password: ..." ending "error: the drone link is not saved") and the returned
  // error: the edit is not kept. Invalid settings are not saved, and that is no failure.
  base::Status Save(const DroneSettings& s, Role role);

 private:
  // The password the credential store holds as far as this store knows; nullopt before Load.
  std::optional<std::string> storedPassword_;
};

}  // namespace tavix::appcore
