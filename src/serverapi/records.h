// Request and answer records of the control server's REST API.
//
// Field names follow the API's records; the JSON keys are given beside each field. Answers are
// decoded leniently (unknown keys ignored, missing keys and null leave the field empty); a member
// of the wrong type, or a time that is not RFC 3339, fails the decoding of the whole answer.
// Times use the shared RFC 3339 reading of base/json_time.h, where the zero instant
// "0001-01-01T00:00:00Z" also reads as unset.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tavix::serverapi {

using TimePoint = std::chrono::system_clock::time_point;

struct LoginInitRequest {
  std::string RedirectURI;  // "redirect_uri", always sent
  std::string State;        // "state", always sent
};

struct LoginInitResponse {
  std::string BrowserURL;              // "browser_url"
  std::string PasteURL;                // "paste_url"
  std::string PollHandle;              // "poll_handle"
  std::optional<TimePoint> ExpiresAt;  // "expires_at"
};

// Every member is left out of the body when empty.
struct ExchangeRequest {
  std::string Code;        // "code"
  std::string State;       // "state"
  std::string Pickup;      // "pickup"
  std::string Factor;      // "factor"
  std::string Credential;  // "credential"
  std::string UserAgent;   // "user_agent"
};

struct ExchangePasteRequest {
  std::string Code;  // "code"
};

struct RefreshRequest {
  std::string RefreshToken;  // "refresh_token"
};

struct TokenPair {
  std::string AccessToken;            // "access_token"
  int64_t AccessTokenExpiresAt = 0;   // "access_token_expires_at", Unix seconds
  std::string RefreshToken;           // "refresh_token"
  int64_t RefreshTokenExpiresAt = 0;  // "refresh_token_expires_at", Unix seconds
  std::string UserID;                 // "user_id"
  std::string Email;                  // "email"
};

struct Membership {
  std::string OrgID;     // "org_id"
  std::string TenantID;  // "tenant_id"
  std::string TeamID;    // "team_id"
  std::string Role;      // "role"
};

struct MeResponse {
  std::string UserID;                   // "user_id"
  std::string Email;                    // "email"
  std::string DisplayName;              // "display_name"
  std::vector<Membership> Memberships;  // "memberships"
};

struct Org {
  std::string ID;                      // "id"
  std::string Name;                    // "name"
  std::string Tier;                    // "tier"
  std::string BillingEmail;            // "billing_email"
  std::optional<TimePoint> CreatedAt;  // "created_at"
};

struct Deployment {
  std::string ID;                            // "id"
  std::string TenantID;                      // "tenant_id"
  std::string Name;                          // "label"
  std::string Status;                        // "status"
  std::string PairedSide;                    // "paired_side"
  std::string Tier;                          // "tier"
  std::optional<TimePoint> CreatedAt;        // "created_at"
  std::vector<std::string> AccessTeamNames;  // "access_team_names"
};

struct ConnectionInfo {
  std::string ServerAddress;  // "server_address": the relay's host:port
  std::string SessionIDHex;   // "session_id_hex"
  std::string APIKeyHex;      // "api_key_hex"
};

struct AssetBrief {
  std::string ID;     // "id"
  std::string Label;  // "label"
  std::string Kind;   // "kind"
};

struct SDImportResult {
  std::string AssetID;     // "asset_id"
  int64_t Records = 0;     // "records"
  int64_t Imported = 0;    // "imported": records newly stored
  int64_t Skipped = 0;     // "skipped": records already present
  bool Truncated = false;  // "truncated"
};

// Request bodies, keys in the order above.
nlohmann::ordered_json ToJSON(const LoginInitRequest& r);
nlohmann::ordered_json ToJSON(const ExchangeRequest& r);
nlohmann::ordered_json ToJSON(const ExchangePasteRequest& r);
nlohmann::ordered_json ToJSON(const RefreshRequest& r);

// Answer decoders: they fill only the members present in `j`.
base::Status FromJSON(const nlohmann::json& j, LoginInitResponse& out);
base::Status FromJSON(const nlohmann::json& j, TokenPair& out);
base::Status FromJSON(const nlohmann::json& j, Membership& out);
base::Status FromJSON(const nlohmann::json& j, MeResponse& out);
base::Status FromJSON(const nlohmann::json& j, Org& out);
base::Status FromJSON(const nlohmann::json& j, Deployment& out);
base::Status FromJSON(const nlohmann::json& j, ConnectionInfo& out);
base::Status FromJSON(const nlohmann::json& j, AssetBrief& out);
base::Status FromJSON(const nlohmann::json& j, SDImportResult& out);

}  // namespace tavix::serverapi
