// StationSlots: the room the RTSP listener has for station connections.
//
// At most `capacity` station connections are carried at once: each costs a relay connection and
// three tasks. A holder is in use while its connection carries bytes, either way, or while the
// relay's RTP reaches a port its own playing session takes its media on (a player that takes its
// video over UDP is silent on its RTSP connection between keep-alives). RTP to a port counts only
// for the holder whose play brought it (PortClaims): another connection that plays the same port,
// before, beside or after a station, cannot borrow the station's video to stay in use, nor take
// it from the station. A holder that has been in use by neither for `idleTimeout` is taken out by
// the sweep. When every slot is held, the holder idle longest gives way to a newcomer, provided it
// has been idle for `giveWayAfter`; otherwise the newcomer is refused. So connections left idle
// cannot lock a station out, while a burst of new connections cannot push out connections that
// are in use, nor make every new one cost a relay connection.
//
// StationSlots only keeps the books: whoever takes a holder out (Admit's gaveWay, TakeIdle) ends
// its connection with Slot::End. Threads: the listener admits and sweeps, handlers release, copy
// tasks touch and set media ports; every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "clientrun/port_claims.h"

namespace tavix::clientrun {

class StationSlots {
 public:
  using NowFn = PortClaims::NowFn;
  using MediaFn = PortClaims::MediaFn;

  // One held slot.
  class Slot {
   public:
    Slot(std::string peer, base::CancelFunc end, NowFn now, std::shared_ptr<PortClaims> claims);
    // The connection carried bytes just now.
    void Touch() { lastActive_.store(now_().time_since_epoch().count()); }
    // The station's sessions take their RTP on these local ports (and their RTCP on the next
    // ones) now: `playing` ones play, `paused` ones played and are paused. Replaces what was set
    // before. Both are claimed; only the RTP to playing ones keeps the station in use.
    void SetMediaPorts(const std::vector<uint16_t>& playing,
                       const std::vector<uint16_t>& paused = {});
    // When it was last in use (when it was admitted, if it never has been), and how long ago.
    base::Clock::time_point LastActive() const;
    base::Duration Idle() const { return now_() - LastActive(); }
    // Ends the connection (its handler then winds down).
    void End() const { end_(); }
    const std::string& Peer() const { return peer_; }

    // The media ports one station may name; more are ignored, so that a peer cannot grow the
    // list (nor the cost of every idle check) at will.
    static constexpr size_t kMaxMediaPorts = 16;

   private:
    friend class StationSlots;
    // The slot is no longer held: its ports are free for others and it takes none again.
    void leave();

    const std::string peer_;
    const base::CancelFunc end_;
    const NowFn now_;
    const std::shared_ptr<PortClaims> claims_;
    std::atomic<int64_t> lastActive_;
    mutable base::Mutex mu_;
    struct MediaPort {
      uint16_t port;
      bool playing;
    };
    std::vector<MediaPort> mediaPorts_ TAVIX_GUARDED_BY(mu_);
    // Once it left: when it was last in use at that moment, which its Idle() keeps telling.
    std::optional<base::Clock::time_point> leftActive_ TAVIX_GUARDED_BY(mu_);
  };

  struct Admission {
    std::shared_ptr<Slot> slot;     // null: refused, every holder is in use
    std::shared_ptr<Slot> gaveWay;  // the holder taken out to make room, to be ended; may be null
  };

  // Without `media`, only the bytes a connection carries count as use. `firstMediaWait` is how
  // long a play may wait for its first RTP before a later play of its port is preferred.
  StationSlots(int capacity, base::Duration giveWayAfter, base::Duration idleTimeout,
               base::Duration firstMediaWait, NowFn now = base::Clock::now, MediaFn media = {});

  // A slot for the connection from `peer`, which `end` ends.
  Admission Admit(std::string peer, base::CancelFunc end);
  // Takes out every holder that has been idle for the idle time-out, to be ended.
  std::vector<std::shared_ptr<Slot>> TakeIdle();
  // The handler is done with `slot`; nothing when it was taken out already.
  void Release(const std::shared_ptr<Slot>& slot);
  int Capacity() const { return capacity_; }
  int Held() const;

 private:
  const int capacity_;
  const base::Duration giveWayAfter_;
  const base::Duration idleTimeout_;
  const NowFn now_;
  const std::shared_ptr<PortClaims> claims_;
  mutable base::Mutex mu_;
  std::vector<std::shared_ptr<Slot>> held_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::clientrun
