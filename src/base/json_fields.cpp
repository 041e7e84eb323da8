#include "base/json_fields.h"

#include <fmt/format.h>

#include <limits>
#include <sstream>

#include "base/text.h"

namespace tavix::base {
namespace {

Error wrongType(std::string_view key, std::string_view want, const nlohmann::json& got) {
  return Errorf("json: field \"{}\": want {}, got {}", key, want, got.type_name());
}

// nlohmann's messages start with "[json.exception.<kind>.<id>] " and parse errors end with
// "; last read: '<input>'". That input can be part of a token or key, and these errors reach
// logs, so it is cut off.
std::string cleanMessage(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (auto snippet = what.find("; last read:"); snippet != std::string_view::npos) {
    what = what.substr(0, snippet);
  }
  return std::string(what);
}

// Whether the first JSON value in `text` nests deeper than kMaxJSONDepth. Scanning stops at the
// end of that value: the parser refuses anything after it, or ignores it, before going deeper.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return true;
    } else if (c == ']' || c == '}') {
      if (--depth <= 0) return false;
    }
  }
  return false;
}

Error tooDeepError() { return Errorf("nesting deeper than {} levels", kMaxJSONDepth); }

}  // namespace

Result<nlohmann::json> ParseJSON(std::string_view text) {
  if (tooDeep(text)) return Fail(tooDeepError());
  try {
    // Peers may send invalid UTF-8; it is replaced rather than failing the whole document. Valid
    // text, nearly all of it, is read where it lies.
    if (ValidUTF8Prefix(text) == text.size()) return nlohmann::json::parse(text);
    return nlohmann::json::parse(ValidUTF8(text));
  } catch (const nlohmann::json::exception& e) {
    return Fail(cleanMessage(e.what()));
  }
}

Result<nlohmann::json> ParseFirstJSONValue(std::string_view text) {
  if (tooDeep(text)) return Fail(tooDeepError());
  // A stream read takes one value and leaves the rest unread.
  std::istringstream in(ValidUTF8(text));
  nlohmann::json j;
  try {
    in >> j;
  } catch (const nlohmann::json::exception& e) {
    return Fail(cleanMessage(e.what()));
  }
  return j;
}

std::string DumpJSON(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

Status RequireObject(const nlohmann::json& value) {
  if (value.is_object() || value.is_null()) return {};
  return Fail(Errorf("json: want an object, got {}", value.type_name()));
}

const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Status ReadString(const nlohmann::json& object, std::string_view key, std::string& out) {
  const auto* v = Member(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Fail(wrongType(key, "string", *v));
  out = v->get<std::string>();
  return {};
}

Status ReadInt64(const nlohmann::json& object, std::string_view key, int64_t& out) {
  const auto* v = Member(object, key);
  if (v == nullptr) return {};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return {};
    }
    return Fail(Errorf("json: field \"{}\": {} overflows a 64-bit integer", key, u));
  }
  return Fail(wrongType(key, "integer", *v));
}

Status ReadBool(const nlohmann::json& object, std::string_view key, bool& out) {
  const auto* v = Member(object, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return Fail(wrongType(key, "boolean", *v));
  out = v->get<bool>();
  return {};
}

Status ReadTime(const nlohmann::json& object, std::string_view key, OptionalTime& out) {
  const auto* v = Member(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Fail(wrongType(key, "time text", *v));
  auto t = ParseOptionalRFC3339(v->get_ref<const std::string&>());
  if (!t) return FailWrap(fmt::format("json: field \"{}\"", key), t.error());
  out = *t;
  return {};
}

Status ReadStringList(const nlohmann::json& object, std::string_view key,
                      std::vector<std::string>& out) {
  const auto* v = Member(object, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return Fail(wrongType(key, "list of strings", *v));
  std::vector<std::string> list;
  for (const auto& item : *v) {
    if (!item.is_string()) return Fail(wrongType(key, "list of strings", *v));
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return {};
}

}  // namespace tavix::base
