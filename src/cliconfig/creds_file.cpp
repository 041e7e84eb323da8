// credentials.json: the file form of token storage, for when the credential store is disabled or
// does not answer. Current form {"servers": {name: tokens}, "secrets": {account: value}}; older
// files hold one flat token set that belongs to the active server. Every rewrite carries the
// "secrets" object along, so token changes never lose a stored secret.
#include <optional>

#include "base/json_fields.h"
#include "cliconfig/config_paths.h"
#include "cliconfig/files_internal.h"
#include "cliconfig/tokens_internal.h"

namespace tavix::cliconfig::internal {
namespace {

constexpr auto kFileMode = std::filesystem::perms(0600);
constexpr auto kDirMode = std::filesystem::perms(0700);

using Secrets = std::map<std::string, std::string>;

nlohmann::ordered_json credsToJSON(const std::map<std::string, Tokens>& servers,
                                   const Secrets& secrets) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!servers.empty() || secrets.empty()) {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    // std::map keeps the names in ascending byte order.
    for (const auto& [name, tokens] : servers) map[name] = tokensToJSON(tokens);
    doc["servers"] = std::move(map);
  }
  if (!secrets.empty()) doc["secrets"] = secrets;
  return doc;
}

// The "secrets" object of a file's bytes; damaged or missing parts read as none.
Secrets secretsOf(std::string_view bytes) {
  Secrets out;
  auto doc = base::ParseJSON(bytes);
  if (!doc || !doc->is_object()) return out;
  const auto* map = base::Member(*doc, "secrets");
  if (map == nullptr || !map->is_object()) return out;
  for (const auto& [name, value] : map->items()) {
    if (value.is_string()) out[name] = value.get<std::string>();
  }
  return out;
}

Secrets secretsAt(const std::filesystem::path& path) {
  auto data = readFileIfExists(path);
  if (!data || !*data) return {};
  return secretsOf(**data);
}

// The current form, or nullopt when the bytes are not in it.
std::optional<std::map<std::string, Tokens>> decodeCurrentForm(const nlohmann::json& doc) {
  if (!base::RequireObject(doc)) return std::nullopt;
  std::map<std::string, Tokens> servers;
  const auto* map = base::Member(doc, "servers");
  if (map == nullptr) return servers;
  if (!map->is_object()) return std::nullopt;
  for (const auto& [name, value] : map->items()) {
    auto tokens = tokensFromJSON(value);
    if (!tokens) return std::nullopt;
    servers[name] = std::move(*tokens);
  }
  return servers;
}

}  // namespace

nlohmann::ordered_json tokensToJSON(const Tokens& t) {
  nlohmann::ordered_json j{
      {"access_token", t.AccessToken},
      {"refresh_token", t.RefreshToken},
      {"access_expires_at", base::FormatOptionalRFC3339(t.AccessExpiresAt)},
      {"refresh_expires_at", base::FormatOptionalRFC3339(t.RefreshExpiresAt)},
      {"user_id", t.UserID},
  };
  if (!t.UserEmail.empty()) j["user_email"] = t.UserEmail;
  return j;
}

base::Result<Tokens> tokensFromJSON(const nlohmann::json& j) {
  Tokens t;
  if (auto st = base::RequireObject(j); !st) return base::Fail(st.error());
  for (auto [key, field] :
       {std::pair{"access_token", &t.AccessToken}, std::pair{"refresh_token", &t.RefreshToken},
        std::pair{"user_id", &t.UserID}, std::pair{"user_email", &t.UserEmail}}) {
    if (auto st = base::ReadString(j, key, *field); !st) return base::Fail(st.error());
  }
  if (auto st = base::ReadTime(j, "access_expires_at", t.AccessExpiresAt); !st) {
    return base::Fail(st.error());
  }
  if (auto st = base::ReadTime(j, "refresh_expires_at", t.RefreshExpiresAt); !st) {
    return base::Fail(st.error());
  }
  return t;
}

namespace {

// Bytes that hold something but not a JSON object: a save must not silently replace them.
bool damagedCreds(std::string_view bytes) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return false;
  auto doc = base::ParseJSON(bytes);
  return !doc || !doc->is_object();
}

// The credentials.json at `path` as a save finds it; nullopt when there is nothing to carry over.
// A file that cannot be read (larger than the bound, no permission) or holds no JSON object reads
// as signed out, yet may hold other servers' tokens and stored secrets: it is moved aside first,
// never overwritten. Fails when it cannot be moved, or when a directory stands in its place.
base::Result<std::optional<std::string>> readForSave(const std::filesystem::path& path) {
  auto data = readFileIfExists(path);
  std::optional<std::string> why;
  if (!data) {
    // A directory in its place holds no tokens, and is not ours to move.
    if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
      return base::FailWrap(fmt::format("read {}", path.string()), data.error());
    }
    why = fmt::format("cannot be read ({})", data.error().Message());
  } else if (*data && damagedCreds(**data)) {
    why = "is not valid JSON";
  }
  if (!why) return data;
  if (auto st = keepDamagedFile(path, *why); !st) return base::Fail(st.error());
  return std::optional<std::string>();
}

}  // namespace

ParsedCreds parseCreds(std::string_view bytes) {
  ParsedCreds out;
  auto doc = base::ParseJSON(bytes);
  if (!doc) return out;
  if (auto servers = decodeCurrentForm(*doc); servers && !servers->empty()) {
    out.servers = std::move(*servers);
    return out;
  }
  if (auto flat = tokensFromJSON(*doc)) out.flat = std::move(*flat);
  return out;
}

base::Result<Tokens> loadTokensFileFor(std::string_view server_name) {
  auto dirs = LookupPaths();
  if (!dirs) return base::Fail(dirs.error());
  auto file = readFirstExisting(*dirs, kCredsFile);
  if (!file) return base::Fail(file.error());
  if (!file->found) return Tokens{};
  auto creds = parseCreds(file->bytes);
  if (auto it = creds.servers.find(std::string(server_name));
      it != creds.servers.end() && !it->second.AccessToken.empty()) {
    return it->second;
  }
  if (!creds.flat.AccessToken.empty()) return creds.flat;
  return Tokens{};
}

std::filesystem::path selectTokensSaveDir(const std::vector<std::filesystem::path>& dirs) {
  std::filesystem::path chosen = dirs.front();
  for (size_t i = 1; i < dirs.size(); ++i) {
    if (internal::exists(dirs[i] / kCredsFile)) chosen = dirs[i];
  }
  return chosen;
}

base::Status saveCredsToPaths(const std::vector<std::filesystem::path>& dirs,
                              std::string_view server_name, const Tokens& tokens,
                              std::string_view active_name) {
  // Merge every directory's file: the earlier directory wins a name; the first non-empty flat
  // set is the active server's.
  std::map<std::string, Tokens> merged;
  std::optional<Tokens> legacy;
  for (const auto& dir : dirs) {
    auto data = readForSave(dir / kCredsFile);
    if (!data) return base::Fail(data.error());
    if (!*data) continue;
    auto creds = parseCreds(**data);
    for (auto& [name, t] : creds.servers) merged.try_emplace(name, std::move(t));
    if (!legacy && !creds.flat.AccessToken.empty()) legacy = std::move(creds.flat);
  }
  if (legacy) merged.try_emplace(std::string(active_name), std::move(*legacy));
  merged[std::string(server_name)] = tokens;

  auto dir = selectTokensSaveDir(dirs);
  if (auto st = makeDirs(dir, kDirMode); !st) return st;
  const auto path = dir / kCredsFile;
  if (auto st = writeJSONAtomic(path, credsToJSON(merged, secretsAt(path)), kFileMode); !st) {
    return st;
  }
  if (dir != dirs.front()) (void)removeFile(dirs.front() / kCredsFile);
  return {};
}

base::Status clearCredsFromPaths(const std::vector<std::filesystem::path>& dirs,
                                 std::string_view server_name, bool is_active) {
  std::optional<base::Error> first;
  auto remember = [&](const base::Error& e) {
    if (!first) first = e;
  };
  for (const auto& dir : dirs) {
    auto path = dir / kCredsFile;
    auto data = readFileIfExists(path);
    if (!data) {
      remember(base::Wrap(fmt::format("read {}", path.string()), data.error()));
      continue;
    }
    if (!*data) continue;
    auto creds = parseCreds(**data);
    const Secrets secrets = secretsOf(**data);
    // Flat form (or nothing usable): it belongs to the active server.
    const bool flatGoes = creds.flat.AccessToken.empty() || is_active;
    if (creds.servers.empty() && !flatGoes) continue;
    creds.servers.erase(std::string(server_name));
    if (creds.servers.empty() && secrets.empty()) {
      if (auto r = removeFile(path); !r) remember(r.error());
    } else if (auto st = writeJSONAtomic(path, credsToJSON(creds.servers, secrets), kFileMode);
               !st) {
      remember(st.error());
    }
  }
  if (first) return base::Fail(*first);
  return {};
}

base::Status removeCredsFiles(const std::vector<std::filesystem::path>& dirs) {
  std::optional<base::Error> first;
  for (const auto& dir : dirs) {
    const auto path = dir / kCredsFile;
    if (Secrets secrets = secretsAt(path); !secrets.empty()) {
      if (auto st = writeJSONAtomic(path, credsToJSON({}, secrets), kFileMode); !st && !first) {
        first = st.error();
      }
      continue;
    }
    if (auto r = removeFile(path); !r && !first) first = r.error();
  }
  if (first) return base::Fail(*first);
  return {};
}

base::Result<std::optional<std::string>> loadSecretFromPaths(
    const std::vector<std::filesystem::path>& dirs, std::string_view account) {
  for (const auto& dir : dirs) {
    const auto path = dir / kCredsFile;
    auto data = readFileIfExists(path);
    if (!data) return base::FailWrap(fmt::format("read {}", path.string()), data.error());
    if (!*data) continue;
    Secrets secrets = secretsOf(**data);
    if (auto it = secrets.find(std::string(account)); it != secrets.end()) return it->second;
  }
  return std::nullopt;
}

base::Status writeSecretToPaths(const std::vector<std::filesystem::path>& dirs,
                                std::string_view account, const std::optional<std::string>& value) {
  const auto target = selectTokensSaveDir(dirs);
  std::optional<base::Error> first;
  for (const auto& dir : dirs) {
    if (dir != target && value) continue;
    const auto path = dir / kCredsFile;
    auto data = value ? readForSave(path) : readFileIfExists(path);
    if (!data) {
      if (!first) {
        first =
            value ? data.error() : base::Wrap(fmt::format("read {}", path.string()), data.error());
      }
      continue;
    }
    // Nothing to remove from a missing or damaged file; leave it as it is.
    if (!value && (!*data || damagedCreds(**data))) continue;
    Secrets secrets = *data ? secretsOf(**data) : Secrets{};
    const auto it = secrets.find(std::string(account));
    if (!value && it == secrets.end()) continue;
    if (value && it != secrets.end() && it->second == *value) continue;
    if (value) {
      secrets[std::string(account)] = *value;
    } else {
      secrets.erase(it);
    }
    // The tokens stay in whatever form the file holds them.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    if (*data) {
      if (auto parsed = base::ParseJSON(**data); parsed && parsed->is_object()) {
        doc = nlohmann::ordered_json::parse(parsed->dump());
      }
    }
    doc.erase("secrets");
    if (!secrets.empty()) doc["secrets"] = secrets;
    base::Status st;
    if (doc.empty()) {
      auto r = removeFile(path);
      if (!r) st = base::Fail(r.error());
    } else if (st = makeDirs(dir, kDirMode); st) {
      st = writeJSONAtomic(path, doc, kFileMode);
    }
    if (!st && !first) first = st.error();
  }
  if (first) return base::Fail(*first);
  return {};
}

}  // namespace tavix::cliconfig::internal
