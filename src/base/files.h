// Configuration directories and atomic file replacement.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tavix::base {

// $XDG_CONFIG_HOME or ~/.config on Linux, ~/Library/Application Support on macOS.
// A relative $XDG_CONFIG_HOME is ignored. Error "neither $XDG_CONFIG_HOME nor $HOME are defined"
// when neither is set.
Result<std::filesystem::path> UserConfigDir();

// Writes `data` to a temporary file in the same folder with `mode`, fsyncs it, renames it over
// `path` and fsyncs the folder. On failure the old file is untouched and no temporary is left.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       std::filesystem::perms mode = std::filesystem::perms(0644));

// Reads a whole file. The error reads "open <path>: no such file or directory" and carries the
// system error as a std::error_code payload (err.As<std::error_code>()); WriteFileAtomic's errors
// carry it too.
Result<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace tavix::base
