/*
 * Extracts the org_id field from a token's second dot-separated part, read as base64url-encoded
 * JSON; a failure at any step gives an empty string.
 */
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/json_fields.h"
#include "cliconfig/tokens.h"

namespace tavix::cliconfig {

std::string OrgIDFromToken(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return "";
  std::string_view middle = token.substr(dot + 1);
  // Without a second dot the rest is kept: "a.b" and "a.b.c" both give "b".
  middle = middle.substr(0, middle.find('.'));
  auto bytes = base::Base64URLDecode(middle);
  if (!bytes) return "";
  auto doc = base::ParseJSON(base::AsText(*bytes));
  if (!doc || !doc->is_object()) return "";
  std::string org;
  if (!base::ReadString(*doc, "org_id", org)) return "";
  return org;
}

}  // namespace tavix::cliconfig
