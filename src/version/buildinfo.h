// The desktop program's release stamp, "<version>+<build>", as the user sees it (sign-in footer,
// log header, start-up lines). Set at build time; the program's own default is "0.0.0-dev+dev".
// Pure functions: any thread, never fail.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tavix::version::buildinfo {

std::string_view Stamp();

// Splits at the first "+": "0.1.49+59" -> {"0.1.49", "59"}; without "+" the build is "dev".
std::pair<std::string_view, std::string_view> split(std::string_view stamp);

std::string_view Version();  // version part of Stamp()
std::string_view Build();    // build part of Stamp()

// "Tavix Relay <version> · build <build>".
std::string FooterText();

}  // namespace tavix::version::buildinfo
