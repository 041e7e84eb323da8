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

nlohmann::ordered_json contextToJSON(const Context& ctx) {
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

base::Result<Context> contextFromJSON(const nlohmann::json& j) {
  Context ctx;
  if (auto st = base::RequireObject(j); !st) return base::Fail(st.error());
  if (const auto* servers = base::Member(j, "servers")) {
    if (!servers->is_array()) {
      return base::Fail(
          base::Errorf("json: field \"servers\": want a list, got {}", servers->type_name()));
    }
    for (const auto& item : *servers) {
      if (auto st = base::RequireObject(item); !st) return base::FailWrap("servers", st.error());
      ServerEntry entry;
      if (auto st = base::ReadString(item, "name", entry.Name); !st) return base::Fail(st.error());
      if (auto st = base::ReadString(item, "url", entry.URL); !st) return base::Fail(st.error());
      ctx.Servers.push_back(std::move(entry));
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
    if (auto st = base::ReadString(j, key, *field); !st) return base::Fail(st.error());
  }
  if (auto st = base::ReadInt64(j, "rtp_sink_port", ctx.RTPSinkPort); !st) {
    return base::Fail(st.error());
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
  // A file that does not load may still hold the user's servers and drone settings: it is kept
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
                                   std::filesystem::perms(0644));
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
