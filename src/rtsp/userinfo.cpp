#include "rtsp/userinfo.h"

#include <fmt/format.h>

#include <optional>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/redact.h"

namespace tavix::rtsp {
namespace {

constexpr std::string_view kMask = "***";

// Byte offsets of the user information of a "scheme://" URL: [begin, at) with the colon at
// `colon` (npos when there is no password).
struct Userinfo {
  size_t begin = 0, colon = std::string_view::npos, at = 0;
};

bool isRTSPScheme(std::string_view url) { return base::ascii::hasPrefixFold(url, "rtsp://"); }

std::optional<Userinfo> findUserinfo(std::string_view url) {
  if (!isRTSPScheme(url)) return std::nullopt;
  Userinfo u;
  u.begin = 7;
  // Older versions stored passwords holding an unescaped "/" or "#" as typed; those are found too.
  const size_t at = base::URLUserinfoEnd(url, u.begin);
  if (at == std::string_view::npos) return std::nullopt;
  u.at = at;
  const size_t colon = url.substr(0, at).find(':', u.begin);
  if (colon != std::string_view::npos) u.colon = colon;
  return u;
}

}  // namespace

std::string EscapeUserinfo(std::string_view text) {
  // "." or ".." alone is escaped too, so that no tool reads it as a path step.
  const bool onlyDots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  for (char c : text) {
    const bool plain = base::ascii::isAlpha(c) || base::ascii::isDigit(c) || c == '-' ||
                       (c == '.' && !onlyDots) || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

SplitPassword splitRTSPPassword(std::string_view url) {
  auto u = findUserinfo(url);
  if (!u || u->colon == std::string_view::npos) return {std::string(url), "", false};
  SplitPassword out;
  out.url = std::string(url.substr(0, u->colon)) + std::string(url.substr(u->at));
  // Older versions stored passwords as typed: a "%" that starts no valid escape is kept.
  out.password = base::PercentDecodeLenient(url.substr(u->colon + 1, u->at - u->colon - 1));
  out.hadPassword = true;
  return out;
}

std::string joinRTSPPassword(std::string_view url, std::string_view password) {
  auto u = findUserinfo(url);
  if (!u || u->colon != std::string_view::npos || password.empty()) return std::string(url);
  return std::string(url.substr(0, u->at)) + ":" + EscapeUserinfo(password) +
         std::string(url.substr(u->at));
}

std::string maskRTSPPassword(std::string_view url) {
  auto u = findUserinfo(url);
  if (!u || u->colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, u->colon + 1)) + std::string(kMask) +
         std::string(url.substr(u->at));
}

std::string unmaskRTSPPassword(std::string_view typed, std::string_view previous) {
  auto u = findUserinfo(typed);
  if (!u || u->colon == std::string_view::npos) return std::string(typed);
  if (typed.substr(u->colon + 1, u->at - u->colon - 1) != kMask) return std::string(typed);
  auto p = findUserinfo(previous);
  if (!p || p->colon == std::string_view::npos) return std::string(typed);
  const std::string_view rawPassword = previous.substr(p->colon + 1, p->at - p->colon - 1);
  return std::string(typed.substr(0, u->colon + 1)) + std::string(rawPassword) +
         std::string(typed.substr(u->at));
}

std::string stripRTSPUserinfo(std::string_view url) {
  auto u = findUserinfo(url);
  if (!u) return std::string(url);
  return std::string(url.substr(0, u->begin)) + std::string(url.substr(u->at + 1));
}

}  // namespace tavix::rtsp
