// The persistent per-user configuration kept in config.json: the control servers, the active one,
// the account choices and the drone link settings.
//
// Nothing is cached: every call resolves the directories, reads the file and writes the whole
// record again, so callers load, change the fields they own and save. Any thread; two writers
// racing each replace the whole file and the later one wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavix::cliconfig {

// Name and base URL of the built-in control server.
inline constexpr std::string_view kDefaultServerName = "Default";
std::string_view DefaultServerURL();

struct ServerEntry {
  std::string Name;  // unique within Context::Servers after loading; keys the server's tokens
  std::string URL;   // base URL of the server's REST API

  bool operator==(const ServerEntry&) const = default;
};

struct Context {
  std::vector<ServerEntry> Servers;
  std::string ActiveServer;
  std::string Server;  // single server URL of older files: read for migration, never written
  std::string OwnerUserID;
  std::string OrgID;
  std::string TenantID;
  std::string TeamID;
  std::string Deployment;
  std::string AssetID;
  std::string DroneMavlink;
  std::string DroneRTSP;
  std::string VideoMode;
  int64_t RTPSinkPort = 0;
  std::string RTPCodec;

  // The base URL of the active server: the entry named ActiveServer (even when its URL is empty),
  // else the first entry, else the built-in default.
  std::string ActiveServerURL() const;

  bool operator==(const Context&) const = default;
};

// Reads and normalises config.json from the first directory that holds it. An absent file is the
// normalised empty record (one "Default" server, active). Errors ("locate user config dir: ...",
// "read <path>: ...", "parse config.json: ...") come with no record. Never writes.
base::Result<Context> LoadContext();

// The config.json LoadContext reads: the first directory's that holds one, else the primary
// directory's. Fails only when the directories cannot be resolved.
base::Result<std::filesystem::path> ConfigFilePath();

// Writes `ctx` exactly as given to config.json in the primary directory (created 0700 with its
// parents when missing; "mkdir <dir>: ..."), atomically, mode 0644. A config.json there that
// cannot be read or loaded is first kept aside as "config.json.damaged-<UTC time>" with a log
// line, never overwritten; "keep damaged <path>: ..." when that fails, and nothing is written.
base::Status SaveContext(const Context& ctx);

// Makes the server named exactly `name` active and saves; "no configured server named "<name>""
// (quoted with escapes) when there is none, and the file is then untouched.
base::Status SetActiveServer(std::string_view name);

namespace internal {

// The JSON form: keys in field order, empty texts and a zero port left out ("servers" too when
// empty); both keys of every server entry always present.
nlohmann::ordered_json contextToJSON(const Context& ctx);
// Reads the JSON form; unknown keys are ignored, missing keys leave fields empty.
base::Result<Context> contextFromJSON(const nlohmann::json& value);

// Normalisation applied on every load: the older single "server" becomes the server list, names
// are made unique and non-empty, ActiveServer names an entry.
void migrate(Context& ctx);

// The host part of a URL as a server name: "https://a.b:8443/x?y" -> "a.b:8443"; "Default" when
// empty.
std::string serverNameFromURL(std::string_view url);

}  // namespace internal
}  // namespace tavix::cliconfig
