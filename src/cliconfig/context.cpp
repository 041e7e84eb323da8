#include "cliconfig/context.h"

#include <algorithm>
#include <filesystem>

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

std::string Context::ActiveServerURL() const {
  for (const auto& s : Servers) {
    if (s.Name == ActiveServer) return s.URL;
  }
  if (!Servers.empty()) return Servers.front().URL;
  return std::string(DefaultServerURL());
}

namespace internal {
namespace {

// The known keys in the order they are written.
constexpr std::string_view kKeys[] = {
    "servers",    "active_server", "server",        "owner_user_id", "org_id",
    "tenant_id",  "team_id",       "deployment",    "asset_id",      "drone_mavlink",
    "drone_rtsp", "video_mode",    "rtp_sink_port", "rtp_codec",
};

bool knownKey(std::string_view key) {
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// The record's own fields as JSON, without anything kept.
nlohmann::ordered_json typedJSON(const Context& ctx) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!ctx.Servers.empty()) {
    auto& list = j["servers"] = nlohmann::ordered_json::array();
    for (const auto& s : ctx.Servers) {
      list.push_back(nlohmann::ordered_json{{"name", s.Name}, {"url", s.URL}});
    }
  }
  auto put = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  put("active_server", ctx.ActiveServer);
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

nlohmann::ordered_json fieldOf(const nlohmann::ordered_json& j, std::string_view key) {
  auto it = j.find(key);
  return it == j.end() ? nlohmann::ordered_json() : *it;
}

// The server list with the kept entries back in their places.
nlohmann::ordered_json serversWithKept(const nlohmann::ordered_json& typed, const KeptJSON& kept) {
  nlohmann::ordered_json list = typed.is_array() ? typed : nlohmann::ordered_json::array();
  for (const auto& [at, entry] : kept.servers) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(at, list.size())), entry);
  }
  return list;
}

// Why a value cannot be read as `want`: the two types, never the value.
std::string typeMismatch(std::string_view want, const nlohmann::json& got) {
  if (want == "integer" && got.is_number_unsigned()) return "want integer, got number out of range";
  return fmt::format("want {}, got {}", want, got.type_name());
}

}  // namespace

nlohmann::ordered_json contextToJSON(const Context& ctx) {
  const nlohmann::ordered_json typed = typedJSON(ctx);
  const KeptJSON& kept = ctx.Kept;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const std::string_view key : kKeys) {
    nlohmann::ordered_json value = fieldOf(typed, key);
    if (auto it = kept.fields.find(key); it != kept.fields.end()) {
      // Written back as it stood until the caller sets the field itself.
      if (value == fieldOf(kept.loaded, key)) value = *it;
    } else if (key == "servers" && !kept.servers.empty()) {
      value = serversWithKept(value, kept);
    }
    if (!value.is_null()) j[std::string(key)] = std::move(value);
  }
  for (const auto& [key, value] : kept.fields.items()) {
    if (!knownKey(key)) j[key] = value;
  }
  return j;
}

base::Result<Context> contextFromJSON(const nlohmann::json& j) {
  Context ctx;
  if (auto st = base::RequireObject(j); !st) return base::Fail(st.error());
  if (j.is_null()) return ctx;
  KeptJSON& kept = ctx.Kept;
  const auto keep = [&](std::string_view key, std::string_view want) {
    const nlohmann::json& value = j.at(std::string(key));
    kept.fields[std::string(key)] = value;
    kept.unread.push_back({std::string(key), typeMismatch(want, value)});
  };
  if (const auto* servers = base::Member(j, "servers")) {
    if (!servers->is_array()) {
      keep("servers", "list");
    } else {
      for (size_t i = 0; i < servers->size(); ++i) {
        const auto& item = (*servers)[i];
        ServerEntry entry;
        std::string why;
        if (!item.is_object()) {
          why = typeMismatch("object", item);
        } else {
          for (auto [key, field] : {std::pair{"name", &entry.Name}, std::pair{"url", &entry.URL}}) {
            const auto* v = base::Member(item, key);
            if (v != nullptr && !v->is_string()) {
              why = fmt::format("field \"{}\": {}", key, typeMismatch("string", *v));
              break;
            }
            if (v != nullptr) *field = v->get<std::string>();
          }
        }
        if (why.empty()) {
          ctx.Servers.push_back(std::move(entry));
        } else {
          kept.servers.emplace_back(i, item);
          kept.unread.push_back({fmt::format("servers[{}]", i), why});
        }
      }
    }
  }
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
  for (const auto& [key, value] : j.items()) {
    if (!knownKey(key)) kept.fields[key] = value;
  }
  return ctx;
}

std::string serverNameFromURL(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (auto p = url.find_first_of("/?#"); p != std::string_view::npos) url = url.substr(0, p);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = url.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string(kDefaultServerName);
  url = url.substr(first, url.find_last_not_of(kSpace) - first + 1);
  return std::string(url);
}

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
  if (ctx.Servers.empty()) ctx.Servers.push_back(defaultEntry());
  if (ctx.ActiveServer.empty() || !hasServer(ctx, ctx.ActiveServer)) {
    ctx.ActiveServer = ctx.Servers.front().Name;
  }
  // What a kept field stands beside, so that a save tells the caller's changes from the loading.
  const nlohmann::ordered_json typed = typedJSON(ctx);
  ctx.Kept.loaded = nlohmann::ordered_json::object();
  for (const auto& [key, value] : ctx.Kept.fields.items()) {
    if (knownKey(key)) ctx.Kept.loaded[key] = fieldOf(typed, key);
  }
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
  auto file = internal::readFirstExisting(*paths, kConfigFile);
  if (!file) return base::Fail(file.error());
  Context ctx;
  if (file->found) {
    auto decoded = decodeContext(file->bytes);
    if (!decoded) return base::Fail(decoded.error());
    ctx = std::move(*decoded);
  }
  internal::migrate(ctx);
  return ctx;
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
  const auto path = *dir / kConfigFile;
  // A file that does not parse may still hold the user's servers and drone settings: it is kept
  // aside rather than replaced unseen. A directory in its place is left to the write to refuse.
  if (std::error_code ec; !std::filesystem::is_directory(path, ec)) {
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
  if (!hasServer(*ctx, name)) {
    return base::Fail(base::Errorf("no configured server named {}", base::Quote(name)));
  }
  ctx->ActiveServer = std::string(name);
  return SaveContext(*ctx);
}

}  // namespace tavix::cliconfig
