// StationPlayback: follows the RTSP exchange of one station connection to tell which local ports
// its own sessions take their media on. A port plays once the server has answered, with success,
// the SETUP of this connection that named it as its client_port, and the server has since started
// that session playing (a successful PLAY on this connection); a PAUSE leaves it paused, and it
// counts no more once the session is torn down. A port merely named in a request, a SETUP the
// server refused, a session set up but never played, or a PLAY of a session this connection did not
// set up, count for nothing: the relay's RTP to such a port is not this connection's doing.
//
// Requests and answers are matched by CSeq; only answers with a 2xx status change anything. Fed
// whole messages (see rtsp::Framer): Request by the station-to-relay copy task, Response by the
// other; both take the lock. What it holds is bounded: at most kMaxPending unanswered requests
// (the oldest are forgotten) and kMaxStreams set-up streams (a SETUP past that is not followed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"

namespace tavix::clientrun {

class StationPlayback {
 public:
  static constexpr size_t kMaxPending = 16;
  static constexpr size_t kMaxStreams = 16;

  // A request the station sent.
  void Request(std::string_view message);
  // An answer from the server; true when it changed what PlayingPorts or PausedPorts return.
  bool Response(std::string_view message);
  // The RTP ports (the client_port of each set-up stream) of the sessions playing now, in the
  // order they were set up.
  std::vector<uint16_t> PlayingPorts() const;
  // Those of the sessions that played and are paused now, but for ports that also play.
  std::vector<uint16_t> PausedPorts() const;

 private:
  enum class Method { kSetup, kPlay, kPause, kTeardown };
  struct Pending {
    Method method;
    std::string session;  // the request's Session header; empty when it had none
    uint16_t port = 0;    // SETUP: its client_port, 0 when it named none
  };
  // One stream a SETUP of this connection set up.
  struct Stream {
    std::string session;
    uint16_t port = 0;
    bool playing = false;
    bool played = false;  // it has played since it was set up
  };

  // Marks the streams of `session` playing or not; true when one changed.
  bool setPlaying(std::string_view session, bool playing) TAVIX_REQUIRES(mu_);

  mutable base::Mutex mu_;
  uint64_t order_ TAVIX_GUARDED_BY(mu_) = 0;  // arrival order of pending requests
  std::map<std::string, std::pair<uint64_t, Pending>> pending_ TAVIX_GUARDED_BY(mu_);  // by CSeq
  std::vector<Stream> streams_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::clientrun
