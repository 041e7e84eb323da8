#include "serverapi/errors.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/json_fields.h"
#include "base/text.h"

namespace tavix::serverapi {
namespace {

using nlohmann::json;

// A member that must be a text when present; null counts as absent. False when the member has
// another type, which makes the whole shape fail to decode.
bool readText(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// {"error": {"code": "...", "message": "..."}}
bool fromNestedShape(const json& j, APIError& e) {
  if (!j.is_object()) return false;
  auto it = j.find("error");
  if (it == j.end() || it->is_null()) return false;  // decodes, but both texts stay empty
  if (!it->is_object()) return false;
  std::string code, message;
  if (!readText(*it, "code", code) || !readText(*it, "message", message)) return false;
  if (code.empty() && message.empty()) return false;
  e.ServerCode = std::move(code);
  e.Message = std::move(message);
  return true;
}

// {"message": "...", "error": "...", "type": "..."}
void fromFlatShape(const json& j, APIError& e) {
  if (!j.is_object()) return;
  std::string message, error, type;
  if (!readText(j, "message", message) || !readText(j, "error", error) ||
      !readText(j, "type", type)) {
    return;
  }
  e.Message = !message.empty() ? message : error;
  if (!type.empty()) e.ServerCode = type;
}

}  // namespace

std::string APIError::Error() const {
  if (!Message.empty()) return fmt::format("{}: {} (HTTP {})", Endpoint, Message, Code);
  std::string_view body = Body;
  std::string shown(body.substr(0, kErrorTextBodyBytes));
  if (body.size() > kErrorTextBodyBytes) shown += "…";
  return fmt::format("{}: HTTP {}: {}", Endpoint, Code, shown);
}

base::Error MakeAPIError(APIError e) {
  std::string text = e.Error();
  return base::Error::Typed(std::move(text), std::move(e));
}

base::Error MakeNetworkError(base::Error cause) {
  NetworkError ne{std::move(cause)};
  std::string text = ne.Error();
  return base::Error::Typed(std::move(text), std::move(ne));
}

APIError ParseAPIError(int code, std::string_view endpoint, std::string_view body) {
  APIError e;
  e.Code = code;
  e.Endpoint = std::string(endpoint);
  e.Body = std::string(body.substr(0, kMaxErrorBody));
  // Broken UTF-8 is replaced and deep nesting refused by the shared reader.
  if (auto j = base::ParseJSON(e.Body)) {
    if (!fromNestedShape(*j, e)) fromFlatShape(*j, e);
  }
  return e;
}

}  // namespace tavix::serverapi
