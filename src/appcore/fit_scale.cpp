#include "appcore/fit_scale.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace tavix::appcore {

namespace {

// The positive number the whole text spells, or nullopt.
std::optional<double> parseScale(std::string_view text) {
  const std::string s(base::TrimSpace(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// What applyScaleVar last wrote into a variable, and the user's value it stood in for (none when
// the variable was unset or empty). A later start in the same process finds its own earlier
// write in the variable and must not take it for the user's choice.
struct scaleWrite {
  std::string wrote;
  std::optional<std::string> user;
};

struct scaleWrites {
  std::mutex mu;
  std::map<std::string, scaleWrite, std::less<>> byVar;
};

scaleWrites& writes() {
  static scaleWrites w;
  return w;
}

// The user's value of `var`: what it holds, unless that is what an earlier start wrote into it.
std::optional<std::string> userValue(const char* var) {
  const char* set = ::getenv(var);
  std::optional<std::string> now;
  if (set != nullptr && *set != '\0') now = set;
  const auto& byVar = writes().byVar;
  if (const auto it = byVar.find(var); it != byVar.end() && now == it->second.wrote) {
    return it->second.user;
  }
  return now;
}

// Sets `var` to `value` and remembers that the user's value was `user`.
void writeVar(const char* var, const std::string& value, const std::optional<std::string>& user) {
  ::setenv(var, value.c_str(), 1);
  writes().byVar[var] = {value, user};
}

}  // namespace

std::string computeFitScale(int64_t screenW, int64_t screenH) {
  if (screenW <= 0 || screenH <= 0) return "1";
  double s = std::min(static_cast<double>(screenW) / 1398.0, static_cast<double>(screenH) / 812.0);
  if (s >= 1) return "1";
  s = std::max(s * 0.96, 0.5);
  return fmt::format("{:.3f}", s);
}

std::string fitScaleFor(const screenPx& px) {
  if (!px.ok) return "1";
  return computeFitScale(px.w, px.h);
}

displayScale applyScaleVar(const char* var, const std::function<std::string()>& fit) {
  const std::lock_guard lock(writes().mu);
  const std::optional<std::string> user = userValue(var);
  const std::string value = user ? *user : fit();
  const std::optional<double> scale = parseScale(value);
  displayScale out;
  if (scale) out = {*scale, std::min(*scale, 1.0)};
  // The toolkit's share: 1 when the kit takes a scale under 1; else the value itself.
  const std::string toolkit = scale && *scale < 1 ? "1" : value;
  if (const char* set = ::getenv(var);
      user && toolkit == *user && set != nullptr && toolkit == set) {
    writes().byVar.erase(std::string(var));  // the user's own value stands as it is
  } else {
    writeVar(var, toolkit, user);
  }
  return out;
}

}  // namespace tavix::appcore
