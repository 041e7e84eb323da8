#include "appcore/fit_scale.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>

namespace tavix::appcore {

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

std::string applyScaleVar(const char* var, const std::function<std::string()>& fit) {
  if (const char* set = ::getenv(var); set != nullptr && *set != '\0') return set;
  std::string value = fit();
  ::setenv(var, value.c_str(), 1);
  return value;
}

}  // namespace tavix::appcore
