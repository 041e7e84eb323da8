// The machine's role, "client" or "proxy", kept in the file "role" of the program's folder
// "tavix" under the user configuration directory (a folder apart from the "kovra" one of
// config.json). The file holds the bare word without a line end.
//
// Reads and writes go to the file each time; nothing is cached. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::appcore {

// "<user config dir>/tavix/role"; empty when the user configuration directory is unknown.
std::filesystem::path roleFilePath();

// The role file's content trimmed of white space when it is exactly "client" or "proxy";
// otherwise (no path, no file, unreadable, any other word) "", meaning no role is chosen.
std::string loadRole();
std::string loadRoleFrom(const std::filesystem::path& path);

// Writes the role as the whole file (mode 0644), creating the folder (0755) when missing, through
// a temporary file renamed over the old one so that a crash never leaves a half-written role.
// A failure is logged as "[app] saving role file failed: <cause>" and returned; the role in
// memory stays the caller's choice for this run.
base::Status saveRole(std::string_view role);
base::Status saveRoleTo(const std::filesystem::path& path, std::string_view role);

}  // namespace tavix::appcore
