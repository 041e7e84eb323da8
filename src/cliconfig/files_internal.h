// File steps shared by config.json and credentials.json; internal to this module.
//
// Pure functions over the file system; any thread. Failures carry the texts callers show.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavix::cliconfig::internal {

// The directory list from an environment map (holding "TAVIX_CONFIG_DIR" and "ProgramData"), the
// operating system's short name ("linux", "darwin", "windows") and the user configuration
// directory. Windows adds a machine-wide second directory.
std::vector<std::filesystem::path> resolveConfigPaths(const std::map<std::string, std::string>& env,
                                                      std::string_view os,
                                                      const std::filesystem::path& user_config_dir);

// Largest config.json or credentials.json read. Both hold small records, yet a file of many
// servers or long tokens must still be read (a save or sign-out that cannot read it keeps it
// aside); one bigger than this is not ours, and reading it whole could exhaust memory.
inline constexpr size_t kMaxConfigFileBytes = 16u << 20;

// The whole file, nullopt when it does not exist, or an error whose text is the system's reason
// ("file larger than 16777216 bytes" beyond kMaxConfigFileBytes).
base::Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path);

// Moves a file that cannot be read, or not as JSON, out of the way before it would be overwritten
// or removed, as "<name>.damaged-<UTC time of `now`>" in the same directory, and logs where it went
// and `why` ("is not valid JSON"): it may still hold what the user wants back. The aside name is
// taken exclusively, never over an earlier aside: a second one within the same second becomes
// "<name>.damaged-<time>-2", then "-3" and so on. The aside is owner-only (0600) whatever mode the
// file had: it may hold tokens or a server's password. The line ends "and a new file started"
// when the caller writes one next (`then`). Errors: "keep damaged <path>: <cause>".
enum class AsideThen { kNewFile, kNothing };
base::Status keepDamagedFile(const std::filesystem::path& path, std::string_view why,
                             std::chrono::system_clock::time_point now,
                             AsideThen then = AsideThen::kNewFile);
base::Status keepDamagedFile(const std::filesystem::path& path, std::string_view why,
                             AsideThen then = AsideThen::kNewFile);

// Why bytes read from a state file cannot be used whole ("is not valid JSON"), or nullopt when
// they can.
using UnusableReason = std::function<std::optional<std::string>(std::string_view bytes)>;

// The file at `path` as a save that is about to replace or remove it finds it: its bytes, or
// nullopt when it is absent or was just kept aside. A file that cannot be read (larger than the
// bound, no permission) or whose bytes `unusable` finds a reason against may still hold what the
// user wants back, so it is moved aside with keepDamagedFile first. A directory in its place is not
// ours to move: "read <path>: <cause>". Fails too when the file cannot be moved. `then` says
// whether a new file follows (for the keep-aside's line).
base::Result<std::optional<std::string>> readForReplace(const std::filesystem::path& path,
                                                        const UnusableReason& unusable,
                                                        AsideThen then = AsideThen::kNewFile);

struct FoundFile {
  std::string bytes;
  bool found = false;
};

// The file `name` from the first directory that holds it. A failure other than absence stops the
// search: "read <path>: <cause>".
base::Result<FoundFile> readFirstExisting(const std::vector<std::filesystem::path>& dirs,
                                          std::string_view name);

// Creates `dir` and missing parents with `mode`; "mkdir <dir>: <cause>".
base::Status makeDirs(const std::filesystem::path& dir, std::filesystem::perms mode);

// Replaces `path` with `value` as two-space-indented JSON: a temporary "<base>.<random>.tmp" in the
// same directory is written, flushed to stable storage, given `mode` and renamed over `path`; the
// directory is then flushed too. Texts: "create temp: ", "write <tmp>: ", "sync <tmp>: ",
// "close <tmp>: ", "chmod <tmp>: ", "rename <tmp> -> <path>: " followed by the cause. On failure
// the previous file is untouched; no temporary is left behind either way.
base::Status writeJSONAtomic(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                             std::filesystem::perms mode);

// Removes `path`; true when it existed. "remove <path>: <cause>" for other failures.
base::Result<bool> removeFile(const std::filesystem::path& path);

// Whether a file (or anything) exists at `path`.
bool exists(const std::filesystem::path& path);

// The text of errno value `err`.
base::Error systemError(int err);

}  // namespace tavix::cliconfig::internal
