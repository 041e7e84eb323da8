// The control server's REST client.
//
// A Client holds the server's base URL, the bearer token and the transport; it carries no state
// that changes during a call, and the shell makes a fresh one for each operation (New). One task
// uses a Client at a time; several clients may run at once on different tasks.
//
// Every operation takes the caller's context first and returns the decoded answer or an error:
// an APIError payload when the server answered outside 200-299, a NetworkError payload when no
// answer came, and a plain error otherwise (bad base URL, encoding, decoding). A 401 is never
// retried here; the caller decides.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "serverapi/errors.h"
#include "serverapi/records.h"
#include "serverapi/transport.h"

namespace tavix::serverapi {

// Fills an answer record from the decoded JSON value; an error fails the call with
// "decode response: <error>".
using AnswerTarget = std::function<base::Status(const nlohmann::json&)>;

struct Client {
  std::string BaseURL;                          // without trailing "/"
  std::shared_ptr<const Transport> HTTPClient;  // when null, each request uses a fresh 30 s one
  std::string AccessToken;                      // bearer token; empty: no Authorization header
  std::string UserAgent;                        // empty: "tavix/<version> (<os>/<arch>)"

  // The JSON step: encodes `body` (when given) as compact JSON, runs one exchange and decodes
  // a 2xx answer into `target` (when given). An empty 2xx body leaves the target untouched.
  base::Status Do(const base::Context& ctx, std::string_view method, std::string_view path,
                  const std::optional<nlohmann::ordered_json>& body,
                  const AnswerTarget& target) const;

  // The single exchange: raw body bytes (sent with Content-Type application/json).
  base::Status Do1(const base::Context& ctx, std::string_view method, std::string_view path,
                   const std::optional<std::string>& body, const AnswerTarget& target) const;

  base::Result<LoginInitResponse> LoginInit(const base::Context& ctx, std::string_view redirect_uri,
                                            std::string_view state) const;
  // An empty Factor is sent as "google".
  base::Result<TokenPair> TokenExchange(const base::Context& ctx, ExchangeRequest req) const;
  base::Result<TokenPair> TokenExchangePaste(const base::Context& ctx, std::string_view code) const;
  base::Result<TokenPair> TokenRefresh(const base::Context& ctx,
                                       std::string_view refresh_token) const;
  base::Result<MeResponse> Me(const base::Context& ctx) const;
  base::Result<std::vector<Org>> ListOrgs(const base::Context& ctx) const;
  // "tenant id required" for an empty id, without a request.
  base::Result<std::vector<Deployment>> ListDeployments(const base::Context& ctx,
                                                        std::string_view tenant_id) const;
  // "deployment id required" for an empty id, without a request.
  base::Result<ConnectionInfo> GetConnectionInfo(const base::Context& ctx,
                                                 std::string_view deployment_id) const;
  // nullopt when the answer has no "assets" list (absent, not empty).
  base::Result<std::optional<std::vector<AssetBrief>>> ListSensorAssets(
      const base::Context& ctx) const;
  // Posts the bytes unchanged, in one exchange.
  base::Result<SDImportResult> UploadSDCapture(const base::Context& ctx, std::string_view asset_id,
                                               std::string_view data) const;
  // Makes the organisation the user's active one on the server; the answer is not read.
  base::Status SwitchOrg(const base::Context& ctx, std::string_view org_id) const;
};

// The base URL loses every trailing "/"; the transport has the 30 s overall time-out.
Client New(std::string_view base_url, std::string_view access_token);

// The default User-Agent: "tavix/<version> (<os>/<arch>)", e.g. "tavix/dev (linux/amd64)".
std::string DefaultUserAgent();

// Same as Client::Do for a client that may be absent: "serverapi: nil client" when it is.
base::Status Do(const Client* client, const base::Context& ctx, std::string_view method,
                std::string_view path, const std::optional<nlohmann::ordered_json>& body,
                const AnswerTarget& target);

}  // namespace tavix::serverapi
