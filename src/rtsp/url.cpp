#include "rtsp/url.h"

#include "base/ascii.h"
#include "base/net.h"
#include "base/percent.h"
#include "base/redact.h"
#include "base/text.h"
#include "rtsp/auth.h"
#include "rtsp/userinfo.h"

namespace tavix::rtsp {
namespace {

constexpr std::string_view kDefaultStreamPath = "/stream";
constexpr std::string_view kAddrForms = "rtsp://[user:pass@]host:port[/path]";
constexpr std::string_view kControlChar = "control character not allowed in drone RTSP address";
constexpr std::string_view kInvalidURL = "invalid RTSP URL: ";
constexpr std::string_view kBadPasswordEscape = "invalid RTSP URL: invalid URL escape in password";

using base::ascii::isAlpha;
using base::ascii::isDigit;

// `text` with the password of its user information ("user:pass@") replaced by "***". The user
// information is read cautiously, to the last "@" of the whole text: a password may hold "/", "?",
// "#", "@" or blanks, any of which would otherwise end it early and leave a piece of it in view.
std::string maskPassword(std::string_view text) {
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t at = base::URLUserinfoEnd(text, start, base::UserinfoScan::kCautious);
  if (at == std::string_view::npos) return std::string(text);
  const size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

// A decoded path written back so that it decodes to itself: "%", "?", "#", blanks and bytes
// outside printable ASCII escaped.
std::string escapePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '%' || c == '?' || c == '#') {
      out += fmt::format("%{:02X}", u);
    } else {
      out += c;
    }
  }
  return out;
}

// The parts of an rtsp:// URL the proxy uses, percent-decoded.
struct parsedURL {
  std::string scheme;  // lower case
  std::string user, pass;
  std::string host;  // "host:port" as written after the user information, brackets kept
  std::string path;
};

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlpha(c) || isDigit(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool validHostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

base::Result<std::string> parseHost(std::string_view h) {
  if (!h.empty() && h.front() == '[') {
    const size_t close = h.rfind(']');
    if (close == std::string_view::npos) return base::Fail("missing ']' in host");
    if (!validOptionalPort(h.substr(close + 1))) {
      return base::Fail(
          fmt::format("invalid port {} after host", base::Quote(h.substr(close + 1))));
    }
  } else if (const size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(h.substr(colon))) {
      return base::Fail(fmt::format("invalid port {} after host", base::Quote(h.substr(colon))));
    }
  }
  for (char c : h) {
    if (!validHostChar(c)) {
      return base::Fail(
          fmt::format("invalid character {} in host name", base::Quote(std::string(1, c))));
    }
  }
  return base::PercentDecode(h, base::PercentEscapes::kHost);
}

base::Result<parsedURL> parseURL(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return base::Fail("invalid control character in URL");
  }
  std::string_view rest = raw.substr(0, raw.find('#'));
  parsedURL u;
  // The scheme: a letter, then letters, digits, "+", "-" or ".", ended by ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return base::Fail("missing protocol scheme");
      for (char s : rest.substr(0, i)) u.scheme += isAlpha(s) ? static_cast<char>(s | 0x20) : s;
      rest.remove_prefix(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));
  if (u.scheme.empty()) {
    // Without a scheme the text is a relative reference, whose first segment has no colon.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return base::Fail("first path segment in URL cannot contain colon");
    }
  } else if (!rest.starts_with("/")) {
    return u;  // opaque form ("rtsp:x"): no host
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Strictly inside the authority, as URL parsers read it: an unescaped "/" in a password ends
    // the authority there.
    const size_t at = base::URLUserinfoEnd(rest, 0, base::UserinfoScan::kStrict);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return base::Fail("invalid userinfo");
      const size_t colon = userinfo.find(':');
      auto user = base::PercentDecode(userinfo.substr(0, colon));
      if (!user) return base::Fail("invalid URL escape in user name");
      u.user = std::move(*user);
      if (colon != std::string_view::npos) {
        auto pass = base::PercentDecode(userinfo.substr(colon + 1));
        if (!pass) return base::Fail(std::string(kBadPasswordEscape.substr(kInvalidURL.size())));
        u.pass = std::move(*pass);
      }
      authority.remove_prefix(at + 1);
    }
    auto host = parseHost(authority);
    if (!host) return base::Fail(host.error());
    u.host = std::move(*host);
  }
  auto path = base::PercentDecode(rest);
  if (!path) return base::Fail(path.error());
  u.path = std::move(*path);
  return u;
}

// SplitHostPort that also insists on a host and a port.
base::Result<std::pair<std::string, std::string>> splitFull(std::string_view hostPort) {
  auto hp = base::net::SplitHostPort(hostPort);
  if (!hp) return base::Fail(hp.error());
  if (hp->first.empty()) return base::Fail("missing host");
  if (hp->second.empty()) return base::Fail("missing port");
  return hp;
}

base::Result<URL> parse(std::string_view text) {
  if (text.find("://") == std::string_view::npos) {
    if (auto hp = splitFull(text); !hp) {
      return base::Fail(
          base::Wrap(fmt::format("must be host:port or {} (got {})", kAddrForms, base::Quote(text)),
                     hp.error()));
    }
    if (auto g = rejectHeaderReflectionHazards(text); !g) return base::Fail(g.error());
    return URL{std::string(text), "", "", ""};
  }
  auto u = parseURL(text);
  if (!u) return base::FailWrap("invalid RTSP URL", u.error());
  if (u->scheme != "rtsp") {
    return base::Fail(fmt::format("unsupported scheme {} (want rtsp)", base::Quote(u->scheme)));
  }
  if (u->host.empty()) return base::Fail(fmt::format("URL missing host:port: {}", text));
  auto hp = splitFull(u->host);
  if (!hp) {
    return base::FailWrap("URL host must include port (e.g. rtsp://host:554/path)", hp.error());
  }
  for (const std::string* part : {&hp->first, &hp->second, &u->path, &u->user}) {
    if (auto g = rejectHeaderReflectionHazards(*part); !g) return base::Fail(g.error());
  }
  if (auto g = rejectControlChars(u->pass); !g) return base::Fail(g.error());
  return URL{base::net::JoinHostPort(hp->first, hp->second), std::move(u->path), std::move(u->user),
             std::move(u->pass)};
}

}  // namespace

base::Result<URL> URL::Parse(std::string_view raw) {
  const std::string_view text = base::TrimSpace(raw);
  if (text.empty()) return URL{};
  auto r = parse(text);
  if (r) return r;
  // An error may quote any piece of the input, and a password holding "/" or "?" even changes
  // where the input splits, so no error of the input itself is shown once it holds a password.
  // The masked text's error cannot show the password; when the masked text parses, the password
  // was what broke the URL (its reserved characters must be percent-encoded).
  const std::string masked = maskPassword(text);
  if (masked == text) return r;
  if (auto m = parse(masked); !m) return m;
  // Texts about the password itself quote nothing; any other would be a split in the wrong place.
  for (std::string_view safe : {kControlChar, kBadPasswordEscape}) {
    if (r.error().Message() == safe) return r;
  }
  return base::Fail("invalid RTSP URL: invalid userinfo");
}

std::string URL::RequestURL() const {
  return "rtsp://" + Addr + (Path.empty() ? std::string(kDefaultStreamPath) : Path);
}

std::string URL::Masked() const {
  std::string out = "rtsp://";
  if (!User.empty() || !Pass.empty()) {
    out += EscapeUserinfo(User);
    if (!Pass.empty()) out += ":***";
    out += "@";
  }
  return out + Addr + escapePath(Path);
}

}  // namespace tavix::rtsp
