// Back-off waits that double after each failure up to a cap, the one rule every retry loop of
// the program uses. Each caller keeps its own first wait, cap and moment of starting again from
// the first. Header-only pure functions on any std::chrono duration; any thread.
#pragma once

#include <algorithm>
#include <type_traits>

namespace tavix::base {

// `wait` doubled, at most `max`. A doubling that would overflow gives `max`, and so does a
// `wait` already past it.
template <class D>
constexpr D DoubleUpTo(D wait, std::type_identity_t<D> max) {
  return wait > max / 2 ? max : wait * 2;
}

// `first` doubled `times` times, at most `max` (for a wait counted in failures rather than kept
// from one failure to the next). No doubling for 0 times or fewer; a zero `first` stays zero.
template <class D>
constexpr D DoubledTimes(D first, int times, std::type_identity_t<D> max) {
  D wait = std::min<D>(first, max);
  for (int i = 0; i < times && wait < max && wait > D::zero(); ++i) wait = DoubleUpTo(wait, max);
  return wait;
}

}  // namespace tavix::base
