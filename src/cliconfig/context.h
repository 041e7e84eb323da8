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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cliconfig/kept_fields.h"

namespace tavix::cliconfig {

// Name and base URL of the built-in control server.
inline constexpr std::string_view kDefaultServerName = "Default";
std::string_view DefaultServerURL();

struct ServerEntry {
  std::string Name;  // unique within Context::Servers after loading; keys the server's tokens
  std::string URL;   // base URL of the server's REST API
  // Keys of the entry this version does not know, and a "url" that does not read, as they stood.
  KeptFields Kept = {};

  // Why the entry's "url" did not read ("want string, got number"), never its value; nullopt when
  // it read or was absent.
  std::optional<std::string> URLUnread() const;

  bool operator==(const ServerEntry&) const = default;
};

// What config.json held at its top level that the fields of Context cannot: keys this version does
// not know, values of a known key that are not of its type (a text where a number is read) and
// server entries that do not read. Kept as they stood so that a save writes them back instead of
// dropping them; each costs only its own setting. LoadContext fills it; a record made from scratch
// holds nothing here.
struct KeptJSON : KeptFields {
  // Server entries that cannot be used at all (no object, or a name that is no text), with their
  // place in the list.
  std::vector<std::pair<size_t, nlohmann::ordered_json>> servers;

  struct Unread {
    std::string field;  // "rtp_sink_port", "servers[2]", "servers[0].url"
    std::string why;    // the type wanted and the type found ("want integer, got string"), never
                        // the value

    bool operator==(const Unread&) const = default;
  };
  // The known fields and server entries above, and the fields of server entries, that did not
  // read, in the record's order.
  std::vector<Unread> unread;

  bool operator==(const KeptJSON&) const = default;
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
  KeptJSON Kept;

  // The active server's entry: the one named ActiveServer, else the first; nullptr when there is
  // none.
  const ServerEntry* ActiveEntry() const;
  // The base URL of the active server: ActiveEntry's (even when its URL is empty), else the
  // built-in default.
  std::string ActiveServerURL() const;

  bool operator==(const Context&) const = default;
};

// Reads and normalises config.json from the first directory that holds it, field by field: a field
// of the wrong type is left empty and kept in Kept (a server entry's own in that entry's Kept), a
// server entry without an object or a text name is kept whole, each named in Kept.unread, and the
// rest is loaded and used; keys this version does not know are kept where they stood. An absent
// file is the normalised empty record (one "Default" server, active). Errors, with no record:
// "locate user config dir: ...", "read <path>: ..." and "parse config.json: ..." for bytes that are
// no JSON object at all. Never writes, never logs.
base::Result<Context> LoadContext();

// The config.json LoadContext reads: the first directory's that holds one, else the primary
// directory's. Fails only when the directories cannot be resolved.
base::Result<std::filesystem::path> ConfigFilePath();

// Writes `ctx` exactly as given to config.json in the primary directory (created 0700 with its
// parents when missing; "mkdir <dir>: ..."), atomically, mode 0600 (server URLs may carry a user
// name and password), with what ctx.Kept holds written back. A config.json there that cannot be
// read or parsed is first kept aside as "config.json.damaged-<UTC time>" (0600) with a log line,
// never overwritten; "keep damaged <path>: ..." when that fails, and nothing is written.
base::Status SaveContext(const Context& ctx);

// Makes the server named exactly `name` active and saves; "no configured server named "<name>""
// (quoted with escapes) when there is none, and the file is then untouched.
base::Status SetActiveServer(std::string_view name);

namespace internal {

// The JSON form: keys in field order, empty texts and a zero port left out ("servers" too when
// empty); both keys of every server entry always present. What ctx.Kept and each entry's Kept hold
// goes back in its place (a kept field only while the record's field is as loaded), unknown keys
// after the known ones of their object.
nlohmann::ordered_json contextToJSON(const Context& ctx);
// Reads the JSON form field by field; missing keys leave fields empty, and what does not read
// (unknown keys included) goes to Kept. Fails only for a value that is no object.
base::Result<Context> contextFromJSON(const nlohmann::json& value);

// Normalisation applied on every load: the older single "server" becomes the server list, names
// are made unique and non-empty, ActiveServer names an entry.
void migrate(Context& ctx);

// The host part of a URL as a server name: "https://a.b:8443/x?y" -> "a.b:8443"; "Default" when
// empty.
std::string serverNameFromURL(std::string_view url);

}  // namespace internal
}  // namespace tavix::cliconfig
