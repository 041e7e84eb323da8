// Count-based thinning of a line that an event repeated at will logs (a dropped datagram, a full
// queue): the first occurrence and then every nth, each line carrying the running count, so the
// log shows that it happens and how often without one line per event. The time-based
// alternative, with a note of what was held back, is Limiter (limiter.h).
//
// A pure function: the caller keeps the count (usually an atomic it reports anyway), so any
// thread may call it.
#pragma once

#include <cstdint>

namespace tavix::clilog {

// Whether occurrence number `count` (counted from 1) gets its line: the 1st, nth, 2nth, ...
// An `n` of 0 logs only the first.
constexpr bool FirstAndEveryNth(uint64_t count, uint64_t n) {
  return count == 1 || (n != 0 && count % n == 0);
}

}  // namespace tavix::clilog
