// The state value that ties the browser's redirect to one sign-in attempt.
#pragma once

#include <string>

#include "base/error.h"

namespace tavix::cliauth {

// 32 lower-case hexadecimal characters encoding 16 bytes from the system's cryptographic random
// source. Any thread. (The random source aborts the process rather than return weak bytes, so
// this does not fail in practice; the Result keeps the contract of "cliauth: generate state".)
base::Result<std::string> GenerateState();

}  // namespace tavix::cliauth
