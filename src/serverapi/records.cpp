/*
 * Turns request records into JSON bodies and JSON answers into records. Each decoder first checks
 * the shape of the answer, then reads all its members through small typed readers and hands their
 * results to firstError, which picks the one to report. Decoders write straight into the caller's
 * record: a member that is absent keeps its earlier value, and after a failure the record may be
 * partly filled. Request bodies use ordered JSON, so keys go out in the order they are set.
 */
#include "serverapi/records.h"

#include <initializer_list>

#include "serverapi/json_fields.h"

namespace tavix::serverapi {
namespace {

using base::ReadBool;
using base::ReadTime;
using JSON = nlohmann::json;

base::Status ReadText(const JSON& obj, const char* key, std::string& out) {
  return base::ReadString(obj, key, out);
}
// Takes whole numbers only: 1.5 is an error and is not rounded, while a negative such as -5 is
// accepted.
base::Status ReadInt(const JSON& obj, const char* key, int64_t& out) {
  return base::ReadInt64(obj, key, out);
}
base::Status ReadTextList(const JSON& obj, const char* key, std::vector<std::string>& out) {
  return base::ReadStringList(obj, key, out);
}
// Every answer is an object; null decodes into nothing.
base::Status requireObject(const JSON& j) { return base::RequireObject(j); }

// Every member has been read by the time this runs; the first failure decides.
base::Status firstError(std::initializer_list<base::Status> results) {
  // A braced list is evaluated from left to right, so the order here is the order of the reads. A
  // Deployment with a numeric "id" and a malformed "created_at" reports "id", the earlier of the
  // two.
  for (const auto& r : results) {
    if (!r) return r;
  }
  // A default-made Status means success.
  return {};
}

// Leaves the key out instead of sending an empty string, so the server sees "not given" and not
// "given as empty".
void putIfSet(nlohmann::ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

// Reads a list of nested records, each through its own FromJSON overload, into a plain vector
// member.
template <class T>
base::Status readRecords(const JSON& obj, const char* key, std::vector<T>& out) {
  std::optional<std::vector<T>> list;
  auto st = detail::ReadList<T>(obj, key, list, [](const JSON& j, T& v) { return FromJSON(j, v); });
  // The vector is replaced only when the read succeeded and a list was there. With a failed read
  // or no list it keeps what it held, as the scalar members do.
  if (st && list) out = std::move(*list);
  return st;
}

}  // namespace

// Both keys are set without a test for empty, so a default request gives
// {"redirect_uri":"","state":""}.
nlohmann::ordered_json ToJSON(const LoginInitRequest& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["redirect_uri"] = r.RedirectURI;
  j["state"] = r.State;
  return j;
}

nlohmann::ordered_json ToJSON(const ExchangeRequest& r) {
  // Starting from an explicit object matters here: a default-made JSON value is null, so a request
  // with every member empty would be sent as null and not as {}.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  putIfSet(j, "code", r.Code);
  putIfSet(j, "state", r.State);
  putIfSet(j, "pickup", r.Pickup);
  putIfSet(j, "factor", r.Factor);
  putIfSet(j, "credential", r.Credential);
  putIfSet(j, "user_agent", r.UserAgent);
  return j;
}

// Unlike in ExchangeRequest, the code is written even when it is empty.
nlohmann::ordered_json ToJSON(const ExchangePasteRequest& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = r.Code;
  return j;
}

nlohmann::ordered_json ToJSON(const RefreshRequest& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["refresh_token"] = r.RefreshToken;
  return j;
}

base::Status FromJSON(const JSON& j, LoginInitResponse& out) {
  // Must come before the member reads, which look keys up by name and so need something with keys.
  if (auto st = requireObject(j); !st) return st;
  return firstError(
      {ReadText(j, "browser_url", out.BrowserURL), ReadText(j, "paste_url", out.PasteURL),
       ReadText(j, "poll_handle", out.PollHandle), ReadTime(j, "expires_at", out.ExpiresAt)});
}

// The expiry times arrive as integers, not as RFC 3339 text, so they go through ReadInt. A missing
// one leaves the record's 0 in place.
base::Status FromJSON(const JSON& j, TokenPair& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError({ReadText(j, "access_token", out.AccessToken),
                     ReadInt(j, "access_token_expires_at", out.AccessTokenExpiresAt),
                     ReadText(j, "refresh_token", out.RefreshToken),
                     ReadInt(j, "refresh_token_expires_at", out.RefreshTokenExpiresAt),
                     ReadText(j, "user_id", out.UserID), ReadText(j, "email", out.Email)});
}

base::Status FromJSON(const JSON& j, Membership& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError({ReadText(j, "org_id", out.OrgID), ReadText(j, "tenant_id", out.TenantID),
                     ReadText(j, "team_id", out.TeamID), ReadText(j, "role", out.Role)});
}

// The memberships are nested records, and their status joins the same list, so a bad list fails
// the whole answer just as a bad "email" does.
base::Status FromJSON(const JSON& j, MeResponse& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError({ReadText(j, "user_id", out.UserID), ReadText(j, "email", out.Email),
                     ReadText(j, "display_name", out.DisplayName),
                     readRecords(j, "memberships", out.Memberships)});
}

base::Status FromJSON(const JSON& j, Org& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError({ReadText(j, "id", out.ID), ReadText(j, "name", out.Name),
                     ReadText(j, "tier", out.Tier), ReadText(j, "billing_email", out.BillingEmail),
                     ReadTime(j, "created_at", out.CreatedAt)});
}

// The key "label" fills Name; an error about that member therefore speaks of "label". The team
// names are plain strings and need no record decoder.
base::Status FromJSON(const JSON& j, Deployment& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError({ReadText(j, "id", out.ID), ReadText(j, "tenant_id", out.TenantID),
                     ReadText(j, "label", out.Name), ReadText(j, "status", out.Status),
                     ReadText(j, "paired_side", out.PairedSide), ReadText(j, "tier", out.Tier),
                     ReadTime(j, "created_at", out.CreatedAt),
                     ReadTextList(j, "access_team_names", out.AccessTeamNames)});
}

// The two hex values are kept as the text that arrived; turning them into bytes is left to the
// user of the record.
base::Status FromJSON(const JSON& j, ConnectionInfo& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError({ReadText(j, "server_address", out.ServerAddress),
                     ReadText(j, "session_id_hex", out.SessionIDHex),
                     ReadText(j, "api_key_hex", out.APIKeyHex)});
}

base::Status FromJSON(const JSON& j, AssetBrief& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError(
      {ReadText(j, "id", out.ID), ReadText(j, "label", out.Label), ReadText(j, "kind", out.Kind)});
}

// Counters that are missing from the answer keep the record's defaults, so 0 can mean "none" as
// well as "not reported".
base::Status FromJSON(const JSON& j, SDImportResult& out) {
  if (auto st = requireObject(j); !st) return st;
  return firstError({ReadText(j, "asset_id", out.AssetID), ReadInt(j, "records", out.Records),
                     ReadInt(j, "imported", out.Imported), ReadInt(j, "skipped", out.Skipped),
                     ReadBool(j, "truncated", out.Truncated)});
}

}  // namespace tavix::serverapi
