// The running system's names as texts show them: "linux"/"darwin" and "amd64"/"arm64".
// Fixed when the program is built; any thread.
#pragma once

#include <string_view>

namespace tavix::base {

constexpr std::string_view OSName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

constexpr std::string_view ArchName() {
#if defined(__aarch64__) || defined(__arm64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#else
  return "unknown";
#endif
}

}  // namespace tavix::base
