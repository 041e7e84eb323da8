// What is wrong with the settings file (config.json) as the desktop shows it: a file that could
// not be read at all, or whose active control server has a url that could not be read, named on
// the sign-in screen and in the console with what the program does about it; and the fields of a
// file that loaded which could not be read, named in the console.
//
// Nothing is cached: each call reads config.json afresh, so a file mended or kept aside by a save
// is no longer reported. Any thread.
#pragma once

#include <optional>
#include <string>

namespace tavix::appcore {

struct ConfigProblem {
  // What follows from the problem, which both the note and the console line tell.
  enum class Outcome {
    kKeptAside,    // the built-in server is used; the next save keeps the file aside
    kDirectory,    // the built-in server is used; a directory stands in the file's place, and no
                   // save can write the file until it is moved
    kNoDirectory,  // the built-in server is used; the configuration directory is unknown, and
                   // nothing can be saved
    kNoServerURL,  // the file loads, but the active server's url does not: no server is reached
  };

  std::string path;  // the file read, or "config.json" when its directory is unknown
  std::string why;   // the reading or parsing error, or the url's types; names no value from
                     // the file
  Outcome outcome = Outcome::kKeptAside;
  std::string server;  // kNoServerURL: the active server's name
};

// The settings file when it cannot be read or parsed at all, or when its active server's url
// cannot be read; nullopt when it loads with a usable active server (other fields that do not read
// included) or is absent.
std::optional<ConfigProblem> configLoadProblem();

// The sign-in screen's note for such a file: its path and why, and what the program does instead.
std::string configProblemNote(const ConfigProblem& problem);

// The console's line for it, at error level ("[cfg] error: ..."): the same facts as the note.
std::string configProblemLine(const ConfigProblem& problem);

}  // namespace tavix::appcore
