// Where the program's per-user configuration files live.
//
// Resolved afresh on every call from the environment; nothing is cached. Any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace tavix::cliconfig {

// The configuration directories in lookup order. When TAVIX_CONFIG_DIR is non-empty the list is
// exactly that directory as given; otherwise it is the user configuration directory joined with
// "kovra". Fails with "locate user config dir: <cause>" when the user configuration directory is
// unknown (neither $XDG_CONFIG_HOME nor $HOME set).
base::Result<std::vector<std::filesystem::path>> LookupPaths();

// The primary directory (the first of LookupPaths), where config.json is always written.
base::Result<std::filesystem::path> Dir();

}  // namespace tavix::cliconfig
