// A broken invariant in a fuzz target: abort, which libFuzzer reports as a crash and keeps the
// input that caused it.
#pragma once

#include <cstdlib>

namespace tavix::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace tavix::fuzz
