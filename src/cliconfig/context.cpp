/*
 * Loads, normalises and saves the configuration record. Bytes become JSON, then a Context through
 * contextFromJSON, and migrate repairs the server list and finally notes the loaded values; saving
 * merges the kept JSON back in through contextToJSON and replaces the file. What could not be read
 * travels in the Kept members between the two, so callers should change a loaded record, as
 * SetActiveServer does, and not build a new one.
 */
#include "cliconfig/context.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/json_fields.h"
#include "base/text.h"
#include "cliconfig/config_paths.h"
#include "cliconfig/files_internal.h"

#ifndef TAVIX_DEFAULT_SERVER_URL
#define TAVIX_DEFAULT_SERVER_URL "https://api.kovra.example"
#endif

namespace tavix::cliconfig {
namespace {

constexpr std::string_view kConfigFile = "config.json";

ServerEntry defaultEntry() {
  return {std::string(kDefaultServerName), std::string(DefaultServerURL())};
}

bool hasServer(const Context& ctx, std::string_view name) {
  return std::any_of(ctx.Servers.begin(), ctx.Servers.end(),
                     [&](const ServerEntry& s) { return s.Name == name; });
}

// The first entry of a name wins and the order stays: A, B, A leaves the first A, then B. Entries
// with an empty name are dropped, since tokens are keyed by name.
void dedupeServers(std::vector<ServerEntry>& servers) {
  std::vector<ServerEntry> kept;
  for (auto& s : servers) {
    if (s.Name.empty()) continue;
    bool seen = std::any_of(kept.begin(), kept.end(),
                            [&](const ServerEntry& k) { return k.Name == s.Name; });
    if (!seen) kept.push_back(std::move(s));
  }
  servers = std::move(kept);
}

}  // namespace

std::string_view DefaultServerURL() { return TAVIX_DEFAULT_SERVER_URL; }

// The pointer leads into Servers, so it is valid only until that list changes or the Context is
// gone.
const ServerEntry* Context::ActiveEntry() const {
  for (const auto& s : Servers) {
    if (s.Name == ActiveServer) return &s;
  }
  return Servers.empty() ? nullptr : &Servers.front();
}

std::string Context::ActiveServerURL() const {
  const ServerEntry* active = ActiveEntry();
  return active ? active->URL : std::string(DefaultServerURL());
}

namespace internal {
namespace {

// The known keys in the order they are written.
constexpr std::string_view kKeys[] = {
    "servers",    "active_server", "server",        "owner_user_id", "org_id",
    "tenant_id",  "team_id",       "deployment",    "asset_id",      "drone_mavlink",
    "drone_rtsp", "video_mode",    "rtp_sink_port", "rtp_codec",
};
// A key that serverFromJSON reads must also stand here, or keepUnknownKeys would be told it is
// unknown.
constexpr std::string_view kEntryKeys[] = {"name", "url"};

using Unread = KeptJSON::Unread;

// A server entry's own fields as JSON, without anything kept.
nlohmann::ordered_json typedEntryJSON(const ServerEntry& s) {
  // nlohmann turns a list of pairs that each start with a text into an object, not an array. Both
  // keys are written even when empty.
  return nlohmann::ordered_json{{"name", s.Name}, {"url", s.URL}};
}

// The record's own fields as JSON, with what each server entry keeps but nothing the top level
// keeps.
nlohmann::ordered_json typedJSON(const Context& ctx) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!ctx.Servers.empty()) {
    // ordered_json holds its members in a vector, so this reference is good only until another key
    // is added; it is not used after this block.
    auto& list = j["servers"] = nlohmann::ordered_json::array();
    for (const auto& s : ctx.Servers) {
      list.push_back(withKept(typedEntryJSON(s), s.Kept, kEntryKeys));
    }
  }
  // Clearing a text field removes its key from the saved file, so an empty text and an absent key
  // mean the same.
  auto put = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  put("active_server", ctx.ActiveServer);
  // Empty once migrate has run, so a loaded record writes no such key.
  put("server", ctx.Server);
  put("owner_user_id", ctx.OwnerUserID);
  put("org_id", ctx.OrgID);
  put("tenant_id", ctx.TenantID);
  put("team_id", ctx.TeamID);
  put("deployment", ctx.Deployment);
  put("asset_id", ctx.AssetID);
  put("drone_mavlink", ctx.DroneMavlink);
  put("drone_rtsp", ctx.DroneRTSP);
  put("video_mode", ctx.VideoMode);
  if (ctx.RTPSinkPort != 0) j["rtp_sink_port"] = ctx.RTPSinkPort;
  put("rtp_codec", ctx.RTPCodec);
  return j;
}

// The server list with the kept entries back in their places.
nlohmann::ordered_json serversWithKept(const nlohmann::ordered_json& typed, const KeptJSON& kept) {
  // With no usable servers the key is absent and `typed` is null; the kept entries still need a
  // list to go into.
  nlohmann::ordered_json list = typed.is_array() ? typed : nlohmann::ordered_json::array();
  // Positions are those of the file and ascend, so each insertion puts the later ones right. With
  // A and C usable and entries kept at 1 and 3, the list grows from A, C to A, x, C and then A, x,
  // C, y. The minimum puts an entry at the end when servers were removed since loading.
  for (const auto& [at, entry] : kept.servers) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(at, list.size())), entry);
  }
  return list;
}

// Why a value cannot be read as `want`: the two types, never the value.
std::string typeMismatch(std::string_view want, const nlohmann::json& got) {
  // nlohmann parses a positive integer as unsigned, and type_name calls every number just
  // "number". For 9223372036854775808, one past the int64 maximum, the general text would be the
  // puzzling "want integer, got number".
  if (want == "integer" && got.is_number_unsigned()) return "want integer, got number out of range";
  return fmt::format("want {}, got {}", want, got.type_name());
}

// Keeps the member `key` of `object`, which does not read as `want`, in `kept` and names it in
// `unread` as `name`.
void keepUnread(const nlohmann::json& object, std::string_view key, std::string_view want,
                KeptFields& kept, std::vector<Unread>& unread, std::string name) {
  // at() throws for an absent key, so call this only after reading a member that is present has
  // failed.
  const nlohmann::json& value = object.at(std::string(key));
  kept.fields[std::string(key)] = value;
  unread.push_back({std::move(name), typeMismatch(want, value)});
}

// The `at`th entry of "servers": a usable entry, or nullopt when it is kept whole in ctx.Kept.
std::optional<ServerEntry> serverFromJSON(const nlohmann::json& item, size_t at, KeptJSON& kept) {
  // Without a name the entry cannot key its tokens: it is kept whole, out of use.
  std::string why;
  ServerEntry entry;
  if (!item.is_object()) {
    why = typeMismatch("object", item);
  } else if (!base::ReadString(item, "name", entry.Name)) {
    why = fmt::format("field \"name\": {}", typeMismatch("string", item.at("name")));
  }
  if (!why.empty()) {
    // `at` counts every entry of the file's list, usable or not, which is what serversWithKept
    // needs to restore the place.
    kept.servers.emplace_back(at, item);
    kept.unread.push_back({fmt::format("servers[{}]", at), why});
    return std::nullopt;
  }
  // A bad address does not cost the entry: it stays in use with an empty URL. The value goes to
  // the entry's own Kept, while the reason goes to the record's list, where all reasons are
  // gathered.
  if (!base::ReadString(item, "url", entry.URL)) {
    keepUnread(item, "url", "string", entry.Kept, kept.unread, fmt::format("servers[{}].url", at));
  }
  keepUnknownKeys(item, kEntryKeys, entry.Kept);
  return entry;
}

}  // namespace

nlohmann::ordered_json contextToJSON(const Context& ctx) {
  nlohmann::ordered_json typed = typedJSON(ctx);
  const KeptJSON& kept = ctx.Kept;
  // When "servers" was no list at all, its whole value sits in kept.fields and there is nothing to
  // merge here. Otherwise the entries go in before withKept handles the top level.
  if (!kept.servers.empty() && !kept.fields.contains("servers")) {
    typed["servers"] = serversWithKept(typed.value("servers", nlohmann::ordered_json()), kept);
  }
  return withKept(typed, kept, kKeys);
}

base::Result<Context> contextFromJSON(const nlohmann::json& j) {
  Context ctx;
  if (auto st = base::RequireObject(j); !st) return base::Fail(st.error());
  if (j.is_null()) return ctx;
  KeptJSON& kept = ctx.Kept;
  const auto keep = [&](std::string_view key, std::string_view want) {
    keepUnread(j, key, want, kept, kept.unread, std::string(key));
  };
  if (const auto* servers = base::Member(j, "servers")) {
    if (!servers->is_array()) {
      keep("servers", "list");
    } else {
      // Indexes follow the file, so "servers[2]" in a report is the third entry there even if
      // earlier ones were set aside.
      for (size_t i = 0; i < servers->size(); ++i) {
        if (auto entry = serverFromJSON((*servers)[i], i, kept)) {
          ctx.Servers.push_back(std::move(*entry));
        }
      }
    }
  }
  // A new text setting needs a row here, a key in kKeys and a put in typedJSON; without the put it
  // would load but vanish at the next save.
  const std::pair<const char*, std::string*> texts[] = {
      {"active_server", &ctx.ActiveServer}, {"server", &ctx.Server},
      {"owner_user_id", &ctx.OwnerUserID},  {"org_id", &ctx.OrgID},
      {"tenant_id", &ctx.TenantID},         {"team_id", &ctx.TeamID},
      {"deployment", &ctx.Deployment},      {"asset_id", &ctx.AssetID},
      {"drone_mavlink", &ctx.DroneMavlink}, {"drone_rtsp", &ctx.DroneRTSP},
      {"video_mode", &ctx.VideoMode},       {"rtp_codec", &ctx.RTPCodec},
  };
  for (const auto& [key, field] : texts) {
    if (!base::ReadString(j, key, *field)) keep(key, "string");
  }
  if (!base::ReadInt64(j, "rtp_sink_port", ctx.RTPSinkPort)) keep("rtp_sink_port", "integer");
  keepUnknownKeys(j, kKeys, kept);
  return ctx;
}

// The scheme is cut first, because the search for a slash would otherwise stop inside "://" and
// leave "https:". A URL without a scheme works too: "host:80/x" gives "host:80".
std::string serverNameFromURL(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (auto p = url.find_first_of("/?#"); p != std::string_view::npos) url = url.substr(0, p);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = url.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string(kDefaultServerName);
  // A character that is no space exists at this point, so the backward search finds one too. For "
  // ab " the positions are 1 and 2, giving a length of 2.
  url = url.substr(first, url.find_last_not_of(kSpace) - first + 1);
  return std::string(url);
}

// The order matters. The list is filled before it is cleaned, the active name is checked once
// duplicates are gone, and the loaded values are noted last, so that repairs made here do not pass
// for the caller's changes.
void migrate(Context& ctx) {
  if (ctx.Servers.empty()) {
    if (!ctx.Server.empty()) {
      ctx.Servers.push_back({serverNameFromURL(ctx.Server), ctx.Server});
    } else {
      ctx.Servers.push_back(defaultEntry());
    }
  }
  ctx.Server.clear();
  dedupeServers(ctx.Servers);
  // Cleaning can empty the list again, for example when its only entry had an empty name.
  if (ctx.Servers.empty()) ctx.Servers.push_back(defaultEntry());
  if (ctx.ActiveServer.empty() || !hasServer(ctx, ctx.ActiveServer)) {
    ctx.ActiveServer = ctx.Servers.front().Name;
  }
  // What a kept field stands beside, so that a save tells the caller's changes from the loading.
  for (auto& s : ctx.Servers) noteLoaded(s.Kept, typedEntryJSON(s), kEntryKeys);
  noteLoaded(ctx.Kept, typedJSON(ctx), kKeys);
}

}  // namespace internal

namespace {

// config.json's bytes as a record, before normalisation.
base::Result<Context> decodeContext(std::string_view bytes) {
  auto parsed = base::ParseJSON(bytes);
  if (!parsed) return base::FailWrap("parse config.json", parsed.error());
  auto decoded = internal::contextFromJSON(*parsed);
  if (!decoded) return base::FailWrap("parse config.json", decoded.error());
  return decoded;
}

}  // namespace

base::Result<Context> LoadContext() {
  auto paths = LookupPaths();
  if (!paths) return base::Fail(paths.error());
  // A file that exists but cannot be read ends the load with an error; later directories are not
  // tried in its place.
  auto file = internal::readFirstExisting(*paths, kConfigFile);
  if (!file) return base::Fail(file.error());
  Context ctx;
  if (file->found) {
    auto decoded = decodeContext(file->bytes);
    if (!decoded) return base::Fail(decoded.error());
    ctx = std::move(*decoded);
  }
  // Runs for an absent file as well, which is how the empty record gets its default server.
  internal::migrate(ctx);
  return ctx;
}

// "url" is a known key, so it is among the kept fields only when its value was not a text; finding
// it there is enough to tell.
std::optional<std::string> ServerEntry::URLUnread() const {
  const auto url = Kept.fields.find("url");
  if (url == Kept.fields.end()) return std::nullopt;
  return internal::typeMismatch("string", *url);
}

base::Result<std::filesystem::path> ConfigFilePath() {
  auto paths = LookupPaths();
  if (!paths) return base::Fail(paths.error());
  for (const auto& dir : *paths) {
    if (internal::exists(dir / kConfigFile)) return dir / kConfigFile;
  }
  return paths->front() / kConfigFile;
}

base::Status SaveContext(const Context& ctx) {
  auto dir = Dir();
  if (!dir) return base::Fail(dir.error());
  // Owner-only: credentials.json lives in the same directory.
  if (auto st = internal::makeDirs(*dir, std::filesystem::perms(0700)); !st) return st;
  // A record loaded from a later directory is also saved here, and this copy is the one found from
  // then on.
  const auto path = *dir / kConfigFile;
  // A file that does not parse may still hold the user's servers and drone settings: it is kept
  // aside rather than replaced unseen. A directory in its place is left to the write to refuse.
  if (std::error_code ec; !std::filesystem::is_directory(path, ec)) {
    // A returned reason makes readForReplace move the file aside; nullopt lets the write replace
    // it. A single field of the wrong type is no reason, since decodeContext accepts such a file.
    auto kept = internal::readForReplace(path, [](std::string_view bytes) {
      std::optional<std::string> why;
      if (base::TrimSpace(bytes).empty()) return why;  // nothing in it to lose
      if (auto decoded = decodeContext(bytes); !decoded) {
        why = fmt::format("cannot be loaded ({})", decoded.error().Message());
      }
      return why;
    });
    if (!kept) return base::Fail(kept.error());
  }
  return internal::writeJSONAtomic(path, internal::contextToJSON(ctx),
                                   std::filesystem::perms(0600));
}

base::Status SetActiveServer(std::string_view name) {
  auto ctx = LoadContext();
  if (!ctx) return base::Fail(ctx.error());
  // Checked before the change, because migrate would quietly turn an unknown name into the first
  // server at the next load.
  if (!hasServer(*ctx, name)) {
    return base::Fail(base::Errorf("no configured server named {}", base::Quote(name)));
  }
  ctx->ActiveServer = std::string(name);
  // Writes the normalised record, so a file that still used the single "server" is converted by
  // this call.
  return SaveContext(*ctx);
}

}  // namespace tavix::cliconfig
