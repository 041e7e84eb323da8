// What is wrong with the settings file (config.json) as the desktop shows it: a file that could
// not be read at all, named on the sign-in screen and in the console, and the fields of a file that
// loaded which could not be read, named in the console.
//
// Nothing is cached: each call reads config.json afresh, so a file mended or kept aside by a save
// is no longer reported. Any thread.
#pragma once

#include <optional>
#include <string>

namespace tavix::appcore {

struct ConfigProblem {
  std::string path;  // the file read, or "config.json" when its directory is unknown
  std::string why;   // the reading or parsing error; names no value from the file
};

// The settings file when it cannot be read or parsed at all; nullopt when it loads (fields that do
// not read included) or is absent.
std::optional<ConfigProblem> configLoadProblem();

// The sign-in screen's note for such a file: its path and why, and what the program does instead.
std::string configProblemNote(const ConfigProblem& problem);

}  // namespace tavix::appcore
