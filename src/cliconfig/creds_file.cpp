// credentials.json: the file form of token storage, for when the credential store is disabled or
// does not answer. Current form {"servers": {name: tokens}, "secrets": {account: value}}; older
// files hold one flat token set that belongs to the active server. Every rewrite carries the
// "secrets" object along, so token changes never lose a stored secret, and so are server entries
// that do not read, as they stand, and keys a newer version added at the top level or inside a
// server entry; a file that cannot be read whole is kept aside instead.
#include <algorithm>
#include <optional>

#include "base/json_fields.h"
#include "base/text.h"
#include "cliconfig/config_paths.h"
#include "cliconfig/files_internal.h"
#include "cliconfig/tokens_internal.h"
#include "clilog/clilog.h"

namespace tavix::cliconfig::internal {
namespace {

constexpr auto kFileMode = std::filesystem::perms(0600);
constexpr auto kDirMode = std::filesystem::perms(0700);

using Secrets = std::map<std::string, std::string>;

using OddEntries = std::map<std::string, OddEntry>;

// The keys of a token set, in the order they are written.
constexpr std::string_view kTokenKeys[] = {"access_token",      "refresh_token",
                                           "access_expires_at", "refresh_expires_at",
                                           "user_id",           "user_email"};
// The top-level keys this version knows: the two of the current form, then the flat tokens'.
constexpr std::string_view kTopKeys[] = {"servers",       "secrets",           "access_token",
                                         "refresh_token", "access_expires_at", "refresh_expires_at",
                                         "user_id",       "user_email"};

// The current form of a file holding `creds`' server entries, `secrets` and what `creds` keeps.
nlohmann::ordered_json credsToJSON(const ParsedCreds& creds, const Secrets& secrets) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!creds.servers.empty() || !creds.odd.empty() || secrets.empty()) {
    // std::map keeps the names in ascending byte order; the two maps never share a name.
    std::map<std::string_view, nlohmann::ordered_json> entries;
    for (const auto& [name, tokens] : creds.servers) {
      auto kept = creds.kept.find(name);
      entries[name] = kept == creds.kept.end()
                          ? tokensToJSON(tokens)
                          : withKept(tokensToJSON(tokens), kept->second, kTokenKeys);
    }
    for (const auto& [name, entry] : creds.odd) entries[name] = entry.value;
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (auto& [name, value] : entries) map[std::string(name)] = std::move(value);
    doc["servers"] = std::move(map);
  }
  if (!secrets.empty()) doc["secrets"] = secrets;
  return withKept(doc, creds.top, kTopKeys);
}

// The "secrets" object of a file's document; damaged or missing parts read as none.
Secrets secretsIn(const nlohmann::json& doc) {
  Secrets out;
  const auto* map = base::Member(doc, "secrets");
  if (map == nullptr || !map->is_object()) return out;
  for (const auto& [name, value] : map->items()) {
    if (value.is_string()) out[name] = value.get<std::string>();
  }
  return out;
}

Secrets secretsOf(std::string_view bytes) {
  auto doc = base::ParseJSON(bytes);
  return doc ? secretsIn(*doc) : Secrets{};
}

// What a rewrite of the file at `path` carries over besides the server entries: its secrets and
// the top-level keys this version does not know.
std::pair<Secrets, KeptFields> carriedAt(const std::filesystem::path& path) {
  auto data = readFileIfExists(path);
  if (!data || !*data) return {};
  return {secretsOf(**data), parseCreds(**data).top};
}

// An odd entry's reading error without any of its values: a time that does not parse is quoted in
// the error, and a token pasted in the wrong place must not reach a log line.
std::string valueFreeReason(std::string message) {
  if (auto at = message.find(": parsing time "); at != std::string::npos) {
    message.resize(at);
    message += ": not an RFC 3339 time";
  }
  return message;
}

// The "servers" map read entry by entry into `out`; false when the bytes are not in the current
// form (not an object, or "servers" not an object).
bool decodeCurrentForm(const nlohmann::json& doc, ParsedCreds& out) {
  if (!base::RequireObject(doc)) return false;
  const auto* map = base::Member(doc, "servers");
  if (map == nullptr) return true;
  if (!map->is_object()) return false;
  for (const auto& [name, value] : map->items()) {
    if (auto tokens = tokensFromJSON(value)) {
      out.servers[name] = std::move(*tokens);
      KeptFields kept;
      keepUnknownKeys(value, kTokenKeys, kept);
      if (!kept.fields.empty()) out.kept[name] = std::move(kept);
    } else {
      out.odd[name] =
          OddEntry{nlohmann::ordered_json(value), valueFreeReason(tokens.error().Message())};
    }
  }
  return true;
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

// parseCreds of a document already read.
ParsedCreds credsIn(const nlohmann::json& doc) {
  ParsedCreds out;
  keepUnknownKeys(doc, kTopKeys, out.top);
  if (ParsedCreds current;
      decodeCurrentForm(doc, current) && (!current.servers.empty() || !current.odd.empty())) {
    current.top = std::move(out.top);
    return current;
  }
  if (auto flat = tokensFromJSON(doc)) out.flat = std::move(*flat);
  return out;
}

// Bytes that hold something but not a JSON object.
bool notJSONObject(std::string_view bytes) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return false;
  auto doc = base::ParseJSON(bytes);
  return !doc || !doc->is_object();
}

// Why a save may not rebuild the file from what it reads: bytes that are no JSON object, or whose
// "servers", flat tokens or "secrets" do not read, would be lost. Odd single server entries are
// carried over as they stand instead, and are no reason. The object read is left in `read`.
std::optional<std::string> unusableCreds(std::string_view bytes, nlohmann::json& read) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  auto doc = base::ParseJSON(bytes);
  if (!doc || !doc->is_object()) return "is not valid JSON";
  const auto odd = [](std::string_view cause) {
    return fmt::format("holds what cannot be read ({})", cause);
  };
  ParsedCreds creds;
  if (!decodeCurrentForm(*doc, creds)) return odd("json: field \"servers\": want an object");
  if (creds.servers.empty() && creds.odd.empty()) {
    if (auto flat = tokensFromJSON(*doc); !flat) return odd(flat.error().Message());
  }
  if (const auto* map = base::Member(*doc, "secrets")) {
    const bool texts = map->is_object() && std::all_of(map->begin(), map->end(),
                                                       [](const auto& v) { return v.is_string(); });
    if (!texts) return odd("json: field \"secrets\": want an object of texts");
  }
  read = std::move(*doc);
  return std::nullopt;
}

// The credentials.json at `path` as a save finds it; nullopt when there is nothing to carry over.
// A file that cannot be read, or not whole, reads as signed out, yet may hold other servers'
// tokens and stored secrets: it is moved aside first, never overwritten or removed.
base::Result<std::optional<std::string>> readForSave(const std::filesystem::path& path,
                                                     AsideThen then = AsideThen::kNewFile) {
  nlohmann::json unused;
  return readForReplace(
      path, [&unused](std::string_view bytes) { return unusableCreds(bytes, unused); }, then);
}

// As readForSave, with the file read as the JSON object it holds (an empty one for blank bytes):
// a large file is parsed once, not once for the check and again for each use.
base::Result<std::optional<nlohmann::json>> readDocForSave(const std::filesystem::path& path,
                                                           AsideThen then = AsideThen::kNewFile) {
  nlohmann::json doc = nlohmann::json::object();
  auto data = readForReplace(
      path, [&doc](std::string_view bytes) { return unusableCreds(bytes, doc); }, then);
  if (!data) return base::Fail(data.error());
  if (!*data) return std::nullopt;
  return doc;
}

// Odd entries a rewrite of `path` carries over, each with a line: the user learns why that server
// reads as signed out, and that its entry was not dropped.
void noteOddEntries(const std::filesystem::path& path, const OddEntries& odd) {
  for (const auto& [name, entry] : odd) {
    clilog::Printf("Config: {}: the entry of server {} cannot be read ({}); kept as it stands",
                   path.string(), base::Quote(name), entry.why);
  }
}

}  // namespace

ParsedCreds parseCreds(std::string_view bytes) {
  auto doc = base::ParseJSON(bytes);
  return doc ? credsIn(*doc) : ParsedCreds{};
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
  ParsedCreds merged;
  const auto known = [&](const std::string& name) {
    return merged.servers.contains(name) || merged.odd.contains(name);
  };
  std::optional<Tokens> legacy;
  for (const auto& dir : dirs) {
    auto data = readDocForSave(dir / kCredsFile);
    if (!data) return base::Fail(data.error());
    if (!*data) continue;
    auto creds = credsIn(**data);
    for (auto& [name, t] : creds.servers) {
      if (known(name)) continue;
      merged.servers.emplace(name, std::move(t));
      if (auto kept = creds.kept.find(name); kept != creds.kept.end()) {
        merged.kept.emplace(name, std::move(kept->second));
      }
    }
    for (auto& [name, entry] : creds.odd) {
      if (!known(name)) merged.odd.emplace(name, std::move(entry));
    }
    if (!legacy && !creds.flat.AccessToken.empty()) legacy = std::move(creds.flat);
  }
  if (legacy && !known(std::string(active_name))) {
    merged.servers.emplace(std::string(active_name), std::move(*legacy));
  }
  // The saved server's entry is the new tokens alone: keys kept beside the old ones may describe
  // a sign-in that is gone.
  merged.odd.erase(std::string(server_name));
  merged.kept.erase(std::string(server_name));
  merged.servers[std::string(server_name)] = tokens;

  auto dir = selectTokensSaveDir(dirs);
  if (auto st = makeDirs(dir, kDirMode); !st) return st;
  const auto path = dir / kCredsFile;
  auto [secrets, top] = carriedAt(path);
  merged.top = std::move(top);
  if (auto st = writeJSONAtomic(path, credsToJSON(merged, secrets), kFileMode); !st) return st;
  noteOddEntries(path, merged.odd);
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
    // A file kept aside here is not followed by a new one: nothing is left to write into it.
    auto data = readDocForSave(path, AsideThen::kNothing);
    if (!data) {
      remember(data.error());
      continue;
    }
    if (!*data) continue;
    auto creds = credsIn(**data);
    const Secrets secrets = secretsIn(**data);
    // Flat form (or nothing usable): it belongs to the active server.
    const bool currentForm = !creds.servers.empty() || !creds.odd.empty();
    const bool flatGoes = creds.flat.AccessToken.empty() || is_active;
    if (!currentForm && !flatGoes) continue;
    creds.servers.erase(std::string(server_name));
    creds.odd.erase(std::string(server_name));
    creds.kept.erase(std::string(server_name));
    if (creds.servers.empty() && creds.odd.empty() && secrets.empty() && creds.top.fields.empty()) {
      if (auto r = removeFile(path); !r) remember(r.error());
    } else if (auto st = writeJSONAtomic(path, credsToJSON(creds, secrets), kFileMode); !st) {
      remember(st.error());
    } else {
      noteOddEntries(path, creds.odd);
    }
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
    if (!value && (!*data || notJSONObject(**data))) continue;
    Secrets secrets = *data ? secretsOf(**data) : Secrets{};
    const auto it = secrets.find(std::string(account));
    if (!value && it == secrets.end()) continue;
    if (value && it != secrets.end() && it->second == *value) continue;
    if (value) {
      secrets[std::string(account)] = *value;
    } else {
      secrets.erase(it);
    }
    // The tokens stay in whatever form the file holds them: the current form is written as every
    // other rewrite writes it, an older flat file as it stands.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    if (*data) {
      if (auto creds = parseCreds(**data); !creds.servers.empty() || !creds.odd.empty()) {
        doc = credsToJSON(creds, secrets);
      } else if (auto parsed = base::ParseJSON(**data); parsed && parsed->is_object()) {
        doc = nlohmann::ordered_json::parse(parsed->dump());
        doc.erase("secrets");
        if (!secrets.empty()) doc["secrets"] = secrets;
      }
    } else if (!secrets.empty()) {
      doc["secrets"] = secrets;
    }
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
