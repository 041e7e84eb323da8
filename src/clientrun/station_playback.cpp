/*
 * Pairs each followed request with its answer and turns the successful ones into streams with a
 * playing and a played flag. Request parses outside the lock and files the result in pending_
 * under its CSeq. Response takes it out again and, on success, adds, flips or removes streams,
 * whose flags the two port getters read. A request has to be fed before its answer, or the answer
 * finds no entry and changes nothing.
 */
#include "clientrun/station_playback.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "rtsp/detect.h"
#include "rtsp/ports.h"

namespace tavix::clientrun {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Lines are split on '\n', so a CRLF ending leaves its '\r' here. Stripping it also makes a
  // blank "\r" line empty, which ends the header block.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The value of the first header called `name` in the message's header block, trimmed.
std::optional<std::string_view> header(std::string_view message, std::string_view name) {
  // Starting after the first newline keeps the request or status line from being read as a header.
  size_t pos = message.find('\n');
  while (pos != std::string_view::npos && pos + 1 < message.size()) {
    const size_t start = pos + 1;
    pos = message.find('\n', start);
    std::string_view line =
        message.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    if (trim(line).empty()) break;  // the end of the header block
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::ascii::equalFold(trim(line.substr(0, colon)), name)) {
      return trim(line.substr(colon + 1));
    }
  }
  return std::nullopt;
}

// The session identifier of a Session header, without its parameters (";timeout=60").
std::string sessionID(std::string_view message) {
  auto value = header(message, "Session");
  if (!value) return {};
  // Without a ';', find gives npos and substr keeps the whole value; "abc ; timeout=30" gives
  // "abc".
  return std::string(trim(value->substr(0, value->find(';'))));
}

// The status code of an answer ("RTSP/1.0 200 OK"); 0 when it is none.
int status(std::string_view message) {
  if (!message.starts_with("RTSP/")) return 0;
  const size_t space = message.find(' ');
  // Three characters must follow the space: "RTSP/1.0 200" has it at 8 and a size of 12, just
  // enough.
  if (space == std::string_view::npos || message.size() < space + 4) return 0;
  int code = 0;
  for (char c : message.substr(space + 1, 3)) {
    if (!base::ascii::isDigit(c)) return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

}  // namespace

void StationPlayback::Request(std::string_view message) {
  const std::string_view method = rtsp::RequestMethod(message);
  Pending p;
  if (method == "SETUP") {
    p.method = Method::kSetup;
    auto transport = header(message, "Transport");
    auto port = transport ? rtsp::ExtractClientPort(*transport) : std::nullopt;
    if (!port || *port == 0) return;  // media over this connection, or no port: nothing to follow
    p.port = *port;
  } else if (method == "PLAY") {
    p.method = Method::kPlay;
  } else if (method == "PAUSE") {
    p.method = Method::kPause;
  } else if (method == "TEARDOWN") {
    p.method = Method::kTeardown;
  } else {
    return;
  }
  auto cseq = header(message, "CSeq");
  if (!cseq) return;
  p.session = sessionID(message);

  base::MutexLock lock(mu_);
  // A repeated CSeq overwrites its own entry, so it evicts nothing. The map sorts CSeq as text
  // ("10" before "2"), so the oldest entry is found by its order_ number.
  if (pending_.size() >= kMaxPending && !pending_.contains(std::string(*cseq))) {
    auto oldest = std::min_element(
        pending_.begin(), pending_.end(),
        [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    pending_.erase(oldest);
  }
  pending_[std::string(*cseq)] = {order_++, std::move(p)};
}

bool StationPlayback::Response(std::string_view message) {
  const int code = status(message);
  auto cseq = header(message, "CSeq");
  if (code == 0 || !cseq) return false;

  base::MutexLock lock(mu_);
  auto it = pending_.find(std::string(*cseq));
  if (it == pending_.end()) return false;
  Pending p = std::move(it->second.second);
  // Removed whatever the status, so a refused request frees its place and a second answer to it
  // finds nothing.
  pending_.erase(it);
  if (code < 200 || code > 299) return false;

  // The session a SETUP opened (or added to) is named by its answer; the others name theirs in
  // the request. Either falls back on the other.
  std::string answered = sessionID(message);
  std::string session = p.method == Method::kSetup ? answered : p.session;
  if (session.empty()) session = p.method == Method::kSetup ? p.session : answered;
  if (session.empty()) return false;
  switch (p.method) {
    case Method::kSetup: {
      // A repeated SETUP of the same session and port keeps the existing entry and its flags, and
      // takes no further room from kMaxStreams.
      const bool known = std::any_of(streams_.begin(), streams_.end(), [&](const Stream& s) {
        return s.session == session && s.port == p.port;
      });
      if (known || streams_.size() >= kMaxStreams) return false;
      // A stream added to a session counts once a PLAY has followed it.
      streams_.push_back({std::move(session), p.port, false});
      return false;
    }
    case Method::kPlay:
      return setPlaying(session, true);
    case Method::kPause:
      return setPlaying(session, false);
    case Method::kTeardown: {
      // Must be read before the erase. Streams that never played are in neither port list, so
      // dropping them is no change.
      const bool hadPlayed = std::any_of(streams_.begin(), streams_.end(), [&](const Stream& s) {
        return s.session == session && s.played;
      });
      std::erase_if(streams_, [&](const Stream& s) { return s.session == session; });
      return hadPlayed;
    }
  }
  return false;
}

bool StationPlayback::setPlaying(std::string_view session, bool playing) {
  bool changed = false;
  for (Stream& s : streams_) {
    if (s.session != session || s.playing == playing) continue;
    s.playing = playing;
    // Right for a pause too: only a stream that was playing gets here with playing false. A PAUSE
    // before any PLAY is skipped above and leaves played false.
    s.played = true;
    changed = true;
  }
  return changed;
}

std::vector<uint16_t> StationPlayback::PlayingPorts() const {
  base::MutexLock lock(mu_);
  std::vector<uint16_t> ports;
  for (const Stream& s : streams_) {
    if (s.playing && std::find(ports.begin(), ports.end(), s.port) == ports.end()) {
      ports.push_back(s.port);
    }
  }
  return ports;
}

std::vector<uint16_t> StationPlayback::PausedPorts() const {
  base::MutexLock lock(mu_);
  std::vector<uint16_t> ports;
  for (const Stream& s : streams_) {
    if (!s.played || s.playing) continue;
    if (std::find(ports.begin(), ports.end(), s.port) != ports.end()) continue;
    // Sessions may share a port. With 5000 and 5002 paused in one session and 5002 playing in
    // another, only 5000 is returned.
    const bool alsoPlays = std::any_of(streams_.begin(), streams_.end(), [&](const Stream& o) {
      return o.port == s.port && o.playing;
    });
    if (!alsoPlays) ports.push_back(s.port);
  }
  return ports;
}

}  // namespace tavix::clientrun
