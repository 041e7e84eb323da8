// One function per control server endpoint.
#include <utility>

#include "serverapi/client.h"
#include "serverapi/json_fields.h"
#include "serverapi/url.h"

namespace tavix::serverapi {
namespace {

using JSON = nlohmann::json;

// Pairs a record with the FromJSON overload for its type. The callback keeps a reference, so `out`
// must still be alive when the answer is decoded; the callers here keep it on their own stack for
// the length of the request.
template <class T>
AnswerTarget into(T& out) {
  return [&out](const JSON& j) { return FromJSON(j, out); };
}

// An answer object holding one list of records under `key`.
template <class T>
AnswerTarget listInto(const char* key, std::optional<std::vector<T>>& out) {
  // `key` is held as a bare pointer, which suits the string literals passed here. `out` stays an
  // optional, so the caller can tell an absent list from an empty one.
  return [key, &out](const JSON& j) -> base::Status {
    // The shape is checked before the lookup of `key`, so an array at the top level fails here and
    // not in the list reader.
    if (auto st = base::RequireObject(j); !st) return st;
    return detail::ReadList<T>(j, key, out,
                               [](const JSON& item, T& v) { return FromJSON(item, v); });
  };
}

// One request whose whole answer is one record. T is named by the caller and picks the decoder
// through into().
template <class T>
base::Result<T> call(const Client& c, const base::Context& ctx, std::string_view method,
                     std::string_view path, std::optional<nlohmann::ordered_json> body) {
  T out{};
  // A failed decoding may already have filled some members; the half-filled record is dropped and
  // only the error is returned.
  if (auto st = c.Do(ctx, method, path, body, into(out)); !st) return base::Fail(st.error());
  return out;
}

// The list counterpart of call(): a GET whose answer object holds the records under `key`.
template <class T>
base::Result<std::vector<T>> listCall(const Client& c, const base::Context& ctx,
                                      std::string_view path, const char* key) {
  std::optional<std::vector<T>> out;
  if (auto st = c.Do(ctx, "GET", path, std::nullopt, listInto(key, out)); !st) {
    return base::Fail(st.error());
  }
  // An unset optional becomes an empty vector, so callers of this helper cannot tell "no list"
  // from "no entries". ListSensorAssets needs that difference and does not go through here.
  return out ? std::move(*out) : std::vector<T>{};
}

}  // namespace

base::Result<LoginInitResponse> Client::LoginInit(const base::Context& ctx,
                                                  std::string_view redirect_uri,
                                                  std::string_view state) const {
  LoginInitRequest req{std::string(redirect_uri), std::string(state)};
  return call<LoginInitResponse>(*this, ctx, "POST", "/cli/login/init", ToJSON(req));
}

base::Result<TokenPair> Client::TokenExchange(const base::Context& ctx, ExchangeRequest req) const {
  // `req` is taken by value, so the default lands in a copy. It has to be set before ToJSON, which
  // leaves empty members out: without it the body would have no "factor" key at all.
  if (req.Factor.empty()) req.Factor = "google";
  return call<TokenPair>(*this, ctx, "POST", "/cli/token/exchange", ToJSON(req));
}

base::Result<TokenPair> Client::TokenExchangePaste(const base::Context& ctx,
                                                   std::string_view code) const {
  ExchangePasteRequest req{std::string(code)};
  return call<TokenPair>(*this, ctx, "POST", "/cli/token/exchange-paste", ToJSON(req));
}

base::Result<TokenPair> Client::TokenRefresh(const base::Context& ctx,
                                             std::string_view refresh_token) const {
  RefreshRequest req{std::string(refresh_token)};
  return call<TokenPair>(*this, ctx, "POST", "/cli/token/refresh", ToJSON(req));
}

base::Result<MeResponse> Client::Me(const base::Context& ctx) const {
  return call<MeResponse>(*this, ctx, "GET", "/me", std::nullopt);
}

base::Result<std::vector<Org>> Client::ListOrgs(const base::Context& ctx) const {
  return listCall<Org>(*this, ctx, "/api/orgs", "orgs");
}

// Ids go into the path as one escaped segment each: an id holding "/", "?" or ".." must not
// steer a request that carries the bearer token to another endpoint.
base::Result<std::vector<Deployment>> Client::ListDeployments(const base::Context& ctx,
                                                              std::string_view tenant_id) const {
  // An empty id would build "/tenants//deployments", and JoinURL drops empty segments, which turns
  // that into the different path "/tenants/deployments". Hence the check before any path is built.
  if (tenant_id.empty()) return base::Fail("tenant id required");
  return listCall<Deployment>(
      *this, ctx, "/tenants/" + EscapePathSegment(tenant_id) + "/deployments", "deployments");
}

base::Result<ConnectionInfo> Client::GetConnectionInfo(const base::Context& ctx,
                                                       std::string_view deployment_id) const {
  // Same reason as in ListDeployments: an empty segment would vanish and "connection-info" would
  // take the place of the id.
  if (deployment_id.empty()) return base::Fail("deployment id required");
  return call<ConnectionInfo>(
      *this, ctx, "GET",
      "/api/deployments/" + EscapePathSegment(deployment_id) + "/connection-info", std::nullopt);
}

base::Result<std::optional<std::vector<AssetBrief>>> Client::ListSensorAssets(
    const base::Context& ctx) const {
  std::optional<std::vector<AssetBrief>> out;
  // Goes to Do directly, since listCall would turn an unset list into an empty one. The query is
  // part of the path argument; JoinURL splits it off at the first "?".
  if (auto st = Do(ctx, "GET", "/web/assets?kind=sensor", std::nullopt, listInto("assets", out));
      !st) {
    return base::Fail(st.error());
  }
  return out;
}

base::Result<SDImportResult> Client::UploadSDCapture(const base::Context& ctx,
                                                     std::string_view asset_id,
                                                     std::string_view data) const {
  if (asset_id.empty()) return base::Fail("asset id required");
  SDImportResult out;
  // Only the id is escaped. The slashes around it are real separators and must stay as they are.
  std::string path = "/web/assets/" + EscapePathSegment(asset_id) + "/sd-import";
  // The capture is passed on as a string and not as JSON. The copy means that the data is held in
  // memory twice while the request runs.
  if (auto st = Do1(ctx, "POST", path, std::string(data), into(out)); !st) {
    return base::Fail(st.error());
  }
  return out;
}

base::Status Client::SwitchOrg(const base::Context& ctx, std::string_view org_id) const {
  if (org_id.empty()) return base::Fail("organisation id required");
  // There is no body and no answer target, so the caller learns only whether the switch succeeded.
  return Do(ctx, "POST", "/orgs/" + EscapePathSegment(org_id) + "/switch", std::nullopt, nullptr);
}

}  // namespace tavix::serverapi
