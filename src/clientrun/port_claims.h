// PortClaims: which station connections the relay's RTP to each local port counts for.
//
// Several connections may play sessions of their own whose media goes to one local port, and the
// RTP that reaches it does not say which session it belongs to. It counts for the play that
// brought it:
// - A connection claims a port when one of its sessions starts playing there. A pause keeps the
//   claim, so no other play can take the port from a paused station. When its sessions on the
//   port end, a claim that counts lingers for `firstMediaWait`, so that a station that plays the
//   port again at once finds it still its own, whatever RTP of its old session was still on the
//   way; any other claim goes at once.
// - A claim made while another claim on the port counts joins that one's stream: it counts for
//   nothing. So a second session on a playing station's port borrows nothing.
// - Otherwise the claim waits for RTP. A waiting claim whose play brought none for
//   firstMediaWait is passed over by a later play of the port: that play was not the one that
//   brings it.
// - When RTP has reached the port since claims began to wait, it counts for those that began
//   within firstMediaWait before it (it may be any of theirs, so none of them loses it), or, when
//   none did, for the first of them; the others join it.
// - When no claim on a port counts or waits any more, those that joined wait again from then on:
//   the port passes on to whoever still plays it. Their plays are old, so a new play of the port
//   passes them over unless RTP has come since.
//
// A holder is any address that identifies a connection while it is held; it is only compared,
// never followed, and Forget drops every trace of it before the address can be reused.
// Threads: every member may be called from any thread; one lock guards the claims, and RTP times
// are looked up under it (the lookup may read the tunnel table, which never calls back here).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"

namespace tavix::clientrun {

class PortClaims {
 public:
  using NowFn = std::function<base::Clock::time_point()>;
  // When the relay's RTP last reached local port `port`; nothing when it never has (or no tunnel
  // feeds that port now).
  using MediaFn = std::function<std::optional<base::Clock::time_point>(uint16_t port)>;

  // Without `media`, no RTP counts for anyone.
  PortClaims(base::Duration firstMediaWait, NowFn now, MediaFn media);

  // A session of `holder` plays `port` (or is paused there) now.
  void Claim(uint16_t port, const void* holder);
  // No session of `holder` is set up on `port` any more: its claim goes (lingering first if it
  // counts).
  void Stop(uint16_t port, const void* holder);
  // `holder` is gone: its claims go at once.
  void Forget(const void* holder);
  // When RTP last reached `port`, if it counts for `holder`; nothing otherwise.
  std::optional<base::Clock::time_point> MediaFor(uint16_t port, const void* holder);

 private:
  enum class State { kWaiting, kCounts, kJoined };
  struct Entry {
    const void* holder;
    base::Clock::time_point played;  // when it was made
    base::Clock::time_point waits;   // when it began to wait for RTP last
    State state;
    std::optional<base::Clock::time_point> stopped;  // lingering since then
  };
  using Entries = std::vector<Entry>;  // in the order they were made

  // The claims on `port` once lingering ones past their time are gone; null when there are none.
  Entries* claimsOn(uint16_t port) TAVIX_REQUIRES(mu_);
  // After a claim went at `at`: when none counts or waits any more, the others wait from then.
  static void passOn(Entries& claims, base::Clock::time_point at);
  // Looks up when RTP last reached `port` if one of its claims waits, and settles them.
  void settle(Entries& claims, uint16_t port) TAVIX_REQUIRES(mu_);
  // Settles the waiting claims once RTP (last at `last`) has reached the port since one of them
  // began to wait.
  void settle(Entries& claims, base::Clock::time_point last) TAVIX_REQUIRES(mu_);

  const base::Duration firstMediaWait_;
  const NowFn now_;
  const MediaFn media_;
  base::Mutex mu_;
  std::map<uint16_t, Entries> ports_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::clientrun
