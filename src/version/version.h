// Version texts of the relay endpoints and the REST client.
//
// Version, BuildTime and GitCommit are fixed when the program is built; unset they read "dev",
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

}  // namespace tavix::version
