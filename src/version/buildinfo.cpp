/*
 * Cuts the one compile-time stamp into its two parts anew on each call, as views into static text.
 */
#include "version/buildinfo.h"

namespace tavix::version::buildinfo {

#ifndef TAVIX_BUILD_STAMP
#define TAVIX_BUILD_STAMP "0.0.0-dev+dev"
#endif

std::string_view Stamp() { return TAVIX_BUILD_STAMP; }

std::pair<std::string_view, std::string_view> split(std::string_view stamp) {
  const size_t plus = stamp.find('+');
  if (plus == std::string_view::npos) return {stamp, "dev"};
  // A trailing "+" gives an empty build, not "dev": in "0.1.49+" plus is 6, and substr(7) is
  // empty.
  return {stamp.substr(0, plus), stamp.substr(plus + 1)};
}

std::string_view Version() { return split(Stamp()).first; }
std::string_view Build() { return split(Stamp()).second; }

std::string FooterText() {
  return std::string("Tavix Relay ") + std::string(Version()) + " \u00b7 build " +
         std::string(Build());
}

}  // namespace tavix::version::buildinfo
