#include "appcore/fit_scale.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
  const char* set = ::getenv(var);
  const bool userSet = set != nullptr && *set != '\0';
  const std::string value = userSet ? std::string(set) : fit();
  const std::optional<double> scale = parseScale(value);
  if (!scale) {
    if (!userSet) ::setenv(var, value.c_str(), 1);
    return {};
  }
  if (*scale < 1) {
    ::setenv(var, "1", 1);
    return {*scale, *scale};
  }
  if (!userSet) ::setenv(var, value.c_str(), 1);
  return {*scale, 1};
}

}  // namespace tavix::appcore
