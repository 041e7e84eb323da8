// Texts exchanged with the macOS `security` tool, kept apart from the process handling so they
// are tested on every platform.
//
// Secrets never go on a command line, where any user could read them from the process list: a
// value is written with `security -i`, which reads its commands from standard input. Values are
// stored Base64-encoded behind a marker, because `find-generic-password -w` prints values with
// unprintable bytes as hex and an interactive command line needs a value without quotes or
// breaks. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::cliconfig::keychain {

inline constexpr std::string_view kValueMarker = "tavix-b64:";

// The exit status of `security` for an item that does not exist (errSecItemNotFound).
inline constexpr int kExitNotFound = 44;

// The form kept in the keychain: marker + Base64 of `value`.
std::string EncodeValue(std::string_view value);
// Back from the keychain (`find-generic-password -w` output, trailing line break removed). A
// value without the marker was written by someone else and is returned as it is.
base::Result<std::string> DecodeValue(std::string_view stored);

// One argument for a `security -i` command line: in double quotes, with backslash and double
// quote escaped. Line breaks cannot be carried and fail.
base::Result<std::string> QuoteArg(std::string_view arg);

// The `security -i` input that creates or replaces the generic password (service, account) with
// `stored` (an EncodeValue result), ending with a line break.
base::Result<std::string> AddCommand(std::string_view service, std::string_view account,
                                     std::string_view stored);

}  // namespace tavix::cliconfig::keychain
