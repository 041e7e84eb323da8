/*
 * Appends JSON fragments to a caller's string. Strings and keys go through the JSON library for
 * escaping, while numbers are formatted here to control their notation.
 */
#include "protocol/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tavix::protocol::json_text {

void AppendString(std::string& out, std::string_view s) {
  out +=
      nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  double abs = std::fabs(v);
  // Zero is excluded explicitly, or it would fall below 1e-6 and print with an exponent.
  bool exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, res.ptr - buf);
  // A negative two-digit exponent loses its leading zero: 1e-07 -> 1e-7.
  size_t n = text.size();
  // Checks four characters from the end, so 1e-10 and three-digit exponents pass through
  // unchanged.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out.push_back(text[n - 1]);
  } else {
    out.append(text);
  }
  return true;
}

void AppendKey(std::string& out, std::string_view key) {
  AppendString(out, key);
  out.push_back(':');
}

}  // namespace tavix::protocol::json_text
