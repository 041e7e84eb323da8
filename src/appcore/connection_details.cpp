#include "appcore/connection_details.h"

#include <fmt/format.h>

#include <optional>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/text.h"
#include "cliconfig/tokens.h"
#include "serverapi/client.h"
#include "serverapi/url.h"

namespace tavix::appcore {
namespace {

// Digits only: an empty text, a sign, a space or any other byte refuses the whole text, so a
// session id can never be read from part of what the server sent.
std::optional<uint32_t> parseUnsigned(std::string_view s, unsigned base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const int d = base::ascii::hexValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

base::Result<uint32_t> parseSessionHex(std::string_view s) {
  std::string_view hex = s;
  if (hex.size() >= 2 && hex.starts_with("0x")) hex.remove_prefix(2);
  if (hex.size() >= 2 && hex.starts_with("0X")) hex.remove_prefix(2);
  if (auto v = parseUnsigned(hex, 16)) return *v;
  if (auto v = parseUnsigned(s, 10)) return *v;
  return base::Fail(fmt::format("invalid session id {}", base::Quote(s)));
}

std::string decodeAPIKey(std::string_view s) {
  const size_t n = s.size() / 2;
  if (s.size() % 2 != 0 || (n != 16 && n != 32 && n != 64)) return std::string(s);
  auto raw = base::HexDecode(s);
  if (!raw) return std::string(s);
  return std::string(raw->begin(), raw->end());
}

std::string detectIngestURL(std::string_view server, std::string_view deploymentID) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  // Escaped as one segment: an id holding "/" or ".." must not point the signed frames at
  // another path of the server. Ordinary ids are unchanged.
  return fmt::format("{}/api/deployments/{}/detection-frame", server,
                     serverapi::EscapePathSegment(deploymentID));
}

base::Result<SessionParams> fetchSessionParams(const base::Context& ctx, std::string_view server,
                                               std::string_view deploymentID) {
  // A load error leaves the token empty; the server then answers 401 and that is what is logged.
  auto tokens = cliconfig::LoadTokens();
  const cliconfig::Tokens t = tokens ? *tokens : cliconfig::Tokens{};
  auto info = serverapi::New(server, t.AccessToken).GetConnectionInfo(ctx, deploymentID);
  if (!info) return base::FailWrap("connection-info failed", info.error());
  auto sessionID = parseSessionHex(info->SessionIDHex);
  if (!sessionID) return base::Fail(sessionID.error());
  return SessionParams{info->ServerAddress, *sessionID, decodeAPIKey(info->APIKeyHex), t.UserID,
                       detectIngestURL(server, deploymentID)};
}

}  // namespace tavix::appcore
