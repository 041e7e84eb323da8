#include "appcore/human_age.h"

#include <fmt/format.h>

#include <cmath>

namespace tavix::appcore {

std::string humanAge(std::chrono::nanoseconds age) {
  const double s = std::chrono::duration<double>(age).count();
  // %.0f rounds halves to even, as the original texts do.
  if (s < 60) return fmt::format("{:.0f}s", s);
  if (s < 3600) return fmt::format("{:.0f}m", s / 60);
  if (s < 86400) return fmt::format("{:.0f}h", s / 3600);
  return fmt::format("{:.0f}d", s / 86400);
}

}  // namespace tavix::appcore
