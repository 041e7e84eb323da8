/*
 * Decides which holder gets credit for the RTP on a port by moving claims between waiting,
 * counting and joined. No timer drives this: claimsOn drops expired lingering claims when a port
 * is next looked up, and settle resolves waiting ones from the last RTP time. Removing a claim
 * while others remain must be followed by passOn, or joined claims could be left with none
 * counting. A port whose last claim goes is erased from the map.
 */
#include "clientrun/port_claims.h"

#include <algorithm>

namespace tavix::clientrun {

namespace {

template <typename Entries, typename State>
bool anyIn(const Entries& claims, State state) {
  return std::any_of(claims.begin(), claims.end(), [&](const auto& c) { return c.state == state; });
}

template <typename Entries>
auto findHolder(Entries& claims, const void* holder) {
  return std::find_if(claims.begin(), claims.end(),
                      [&](const auto& c) { return c.holder == holder; });
}

}  // namespace

PortClaims::PortClaims(base::Duration firstMediaWait, NowFn now, MediaFn media)
    : firstMediaWait_(firstMediaWait), now_(std::move(now)), media_(std::move(media)) {}

void PortClaims::Claim(uint16_t port, const void* holder) {
  base::MutexLock lock(mu_);
  const auto now = now_();
  Entries* claims = claimsOn(port);
  if (!claims) {
    ports_[port].push_back({holder, now, now, State::kWaiting, std::nullopt});
    return;
  }
  // Claiming again keeps the state and both times, so a repeated play does not restart the wait.
  if (auto own = findHolder(*claims, holder); own != claims->end()) {
    own->stopped.reset();  // it plays the port again before its claim went
    return;
  }
  // RTP that came since another play counts for that one: look before joining the wait.
  settle(*claims, port);
  if (anyIn(*claims, State::kCounts)) {
    claims->push_back({holder, now, now, State::kJoined, std::nullopt});
    return;
  }
  for (Entry& c : *claims) {
    // The age is taken from the play itself, not from a wait restarted by passOn. With a 5 s wait,
    // a play at 0 s is passed over by one at 5 s but still waits beside one at 4 s.
    if (c.state == State::kWaiting && now - c.played >= firstMediaWait_) c.state = State::kJoined;
  }
  claims->push_back({holder, now, now, State::kWaiting, std::nullopt});
}

void PortClaims::Stop(uint16_t port, const void* holder) {
  base::MutexLock lock(mu_);
  Entries* claims = claimsOn(port);
  if (!claims) return;
  auto own = findHolder(*claims, holder);
  if (own == claims->end() || own->stopped) return;
  // Only a claim that counts has something to keep; the rest go at once, so that a peer that
  // sets ports up and tears them down at will leaves nothing behind.
  if (own->state == State::kCounts) {
    // The state stays kCounts while lingering, so a new play by another holder joins this claim
    // instead of waiting.
    own->stopped = now_();
    return;
  }
  claims->erase(own);
  if (claims->empty()) {
    ports_.erase(port);
  } else {
    passOn(*claims, now_());
  }
}

void PortClaims::Forget(const void* holder) {
  base::MutexLock lock(mu_);
  const auto now = now_();
  for (auto it = ports_.begin(); it != ports_.end();) {
    Entries& claims = it->second;
    if (std::erase_if(claims, [&](const Entry& c) { return c.holder == holder; }) > 0) {
      passOn(claims, now);
    }
    it = claims.empty() ? ports_.erase(it) : std::next(it);
  }
}

std::optional<base::Clock::time_point> PortClaims::MediaFor(uint16_t port, const void* holder) {
  base::MutexLock lock(mu_);
  if (!media_) return std::nullopt;
  Entries* claims = claimsOn(port);
  if (!claims) return std::nullopt;
  auto own = findHolder(*claims, holder);
  if (own == claims->end() || own->stopped) return std::nullopt;
  const auto last = media_(port);
  if (!last) return std::nullopt;
  settle(*claims, *last);
  // settle changes states but never the vector, so the iterator found before it is still valid.
  if (own->state != State::kCounts) return std::nullopt;
  return last;
}

PortClaims::Entries* PortClaims::claimsOn(uint16_t port) {
  auto it = ports_.find(port);
  if (it == ports_.end()) return nullptr;
  Entries& claims = it->second;
  const auto now = now_();
  std::optional<base::Clock::time_point> went;
  std::erase_if(claims, [&](const Entry& c) {
    if (!c.stopped || now - *c.stopped < firstMediaWait_) return false;
    const auto gone = *c.stopped + firstMediaWait_;
    // The port passes on from when the linger ran out, not from when it was noticed: stopped at 10
    // s with a 5 s wait and looked up at 40 s, the others wait from 15 s, so RTP at 20 s can still
    // count for them.
    went = went ? std::max(*went, gone) : gone;
    return true;
  });
  if (claims.empty()) {
    ports_.erase(it);
    return nullptr;
  }
  if (went) passOn(claims, *went);
  return &claims;
}

void PortClaims::passOn(Entries& claims, base::Clock::time_point at) {
  if (anyIn(claims, State::kCounts) || anyIn(claims, State::kWaiting)) return;
  for (Entry& c : claims) {
    c.state = State::kWaiting;
    c.waits = at;
  }
}

void PortClaims::settle(Entries& claims, uint16_t port) {
  if (!media_ || !anyIn(claims, State::kWaiting)) return;
  if (auto last = media_(port)) settle(claims, *last);
}

void PortClaims::settle(Entries& claims, base::Clock::time_point last) {
  auto brought = [&](const Entry& c) { return c.state == State::kWaiting && c.waits <= last; };
  auto first = std::find_if(claims.begin(), claims.end(), brought);
  if (first == claims.end()) return;  // no RTP since any claim began to wait
  bool counted = false;
  for (Entry& c : claims) {
    // With a 5 s wait and claims waiting from 0 s and 4 s, RTP last at 7 s counts for the second
    // only; at 12 s neither is near enough, so the first gets it; at 3 s only the first had begun
    // to wait.
    if (brought(c) && last - c.waits <= firstMediaWait_) {
      c.state = State::kCounts;
      counted = true;
    }
  }
  if (!counted) first->state = State::kCounts;
  for (Entry& c : claims) {
    // This includes claims that began to wait after the RTP came, so none is left waiting.
    if (c.state == State::kWaiting) c.state = State::kJoined;
  }
}

}  // namespace tavix::clientrun
