// Version texts of the relay endpoints and the REST client.
//
// Version, BuildTime and GitCommit are fixed when the program is built, from the checkout it is
// built from (nearest tag, configure time, commit); built outside a checkout they read "dev",
// "unknown" and "unknown". Pure constants: any thread, never fails.
#pragma once

#include <string>
#include <string_view>

namespace tavix::version {

extern const std::string_view Version;
extern const std::string_view BuildTime;
extern const std::string_view GitCommit;

// "<Version> (built <BuildTime>, commit <GitCommit>)": "dev (built unknown, commit unknown)".
std::string Full();

// The same text for the given parts, each empty one replaced by its default.
std::string FullOf(std::string_view version, std::string_view buildTime,
                   std::string_view gitCommit);

}  // namespace tavix::version
