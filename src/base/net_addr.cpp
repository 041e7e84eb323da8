// Addr, host:port texts and name resolution.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/net.h"
#include "base/net_internal.h"
#include "base/task_group.h"

namespace tavix::base::net {

namespace {

// The address as 16 bytes, IPv4 as IPv4-mapped IPv6, so that both families compare alike.
std::array<uint8_t, 16> canonicalIP(const sockaddr* sa) {
  std::array<uint8_t, 16> out{};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &in->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(out.data(), &in6->sin6_addr, 16);
  }
  return out;
}

bool isV4Mapped(const std::array<uint8_t, 16>& ip) {
  static constexpr std::array<uint8_t, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(prefix.begin(), prefix.end(), ip.begin());
}

// canonicalIP carries no zone, so SameHost compares this value separately. IPv4 has no scope and
// counts as 0, which lets it match an IPv4-mapped IPv6 address without a zone.
uint32_t scopeOf(const sockaddr* sa) {
  if (sa->sa_family != AF_INET6) return 0;
  return reinterpret_cast<const sockaddr_in6*>(sa)->sin6_scope_id;
}

// Parses a numeric IPv4 or IPv6 address, IPv6 with an optional "%zone".
std::optional<Addr> parseIP(std::string_view ip, uint16_t port) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string text(ip);
  sockaddr_in in{};
  if (::inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    return Addr(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  }
  sockaddr_in6 in6{};
  std::string zone;
  // inet_pton does not accept a zone, so it is cut off first: "fe80::1%3" leaves "fe80::1" to
  // parse and "3" as the zone. A bare trailing '%' is rejected.
  if (auto pct = text.find('%'); pct != std::string::npos) {
    zone = text.substr(pct + 1);
    text.resize(pct);
    if (zone.empty()) return std::nullopt;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) != 1) return std::nullopt;
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  if (!zone.empty()) {
    // An interface name wins over a number. With no interface called "3", zone "3" is read as
    // scope id 3, while "3x" fails because from_chars must consume the whole text.
    unsigned index = ::if_nametoindex(zone.c_str());
    if (index == 0) {
      auto [ptr, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
      if (ec != std::errc() || ptr != zone.data() + zone.size()) return std::nullopt;
    }
    in6.sin6_scope_id = index;
  }
  return Addr(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
}

// Three resolver codes collapse into one message because callers need no distinction between them.
// EAI_SYSTEM says only that errno holds the cause, hence the second argument.
std::string gaiText(int code, int saved_errno) {
  switch (code) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return "no such host";
    case EAI_SYSTEM:
      return internal::ErrnoText(saved_errno);
    default: {
      std::string text = ::gai_strerror(code);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
      return text;
    }
  }
}

// Name lookups run here, one thread each, so that a caller whose context ends returns at once
// while getaddrinfo (which cannot be interrupted) finishes on its own. The group owns and joins
// these threads; finished ones are joined on the next lookup.
TaskGroup& lookupThreads() {
  static TaskGroup group;
  return group;
}

// State shared by Resolve and its lookup thread through a shared_ptr, so whichever finishes last
// frees it. mu guards done and result, and result is meaningful only once done is true.
struct Lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  Result<std::vector<Addr>> result = Fail("lookup did not run");
};

// Blocks until the system resolver answers. On success the list is never empty, holds no
// duplicates and has IPv4 addresses first.
Result<std::vector<Addr>> blockingLookup(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code == EAI_NONAME || code == EAI_ADDRFAMILY || code == EAI_NODATA) {
    // AI_ADDRCONFIG hides loopback-only names on hosts without a configured address.
    hints.ai_flags = 0;
    code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  }
  // Taken before anything else runs, since formatting the message or another library call could
  // overwrite errno.
  int saved_errno = errno;
  if (code != 0) return Fail(fmt::format("lookup {}: {}", host, gaiText(code, saved_errno)));
  std::vector<Addr> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    // No service was passed to getaddrinfo, so the port is filled in here. The duplicate test uses
    // Addr equality, under which an IPv4 address and its IPv4-mapped form are the same; the first
    // one stays.
    Addr a = Addr(ai->ai_addr, ai->ai_addrlen).WithPort(port);
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  ::freeaddrinfo(list);
  if (out.empty()) return Fail(fmt::format("lookup {}: no such host", host));
  // Puts IPv4 ahead of IPv6 while keeping the resolver's order within each family: 6a, 4a, 6b, 4b
  // becomes 4a, 4b, 6a, 6b. ResolveHostPort takes the front entry, so it prefers IPv4.
  std::stable_partition(out.begin(), out.end(), [](const Addr& a) { return !a.IsIPv6(); });
  return out;
}

}  // namespace

// Accepts decimal digits only. "65536" fails the range check, "80x" leaves text unread, and a
// sign, a service name or an empty string yields no number.
Result<uint16_t> internal::ParsePort(std::string_view port) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value > 65535) {
    return Fail(fmt::format("address {}: invalid port", port));
  }
  return static_cast<uint16_t>(value);
}

// Copies the bytes, so the caller's sockaddr need not outlive this object. A null pointer or zero
// length leaves the members at their defaults, and a longer length is capped to what storage_
// holds.
Addr::Addr(const sockaddr* sa, socklen_t len) {
  if (sa == nullptr || len <= 0) return;
  len_ = std::min<socklen_t>(len, sizeof storage_);
  std::memcpy(&storage_, sa, len_);
}

Result<Addr> Addr::Parse(std::string_view host_port) {
  auto split = SplitHostPort(host_port);
  if (!split) return Fail(split.error());
  auto port = internal::ParsePort(split->second);
  if (!port) return Fail(port.error());
  return FromIPPort(split->first, *port);
}

Result<Addr> Addr::FromIPPort(std::string_view ip, uint16_t port) {
  if (auto a = parseIP(ip, port)) return *a;
  return Fail(fmt::format("ParseAddr(\"{}\"): unable to parse IP", ip));
}

// Goes by the stored family, so an IPv4-mapped address counts as IPv6 here even though IP() prints
// it as IPv4.
bool Addr::IsIPv6() const { return Valid() && sa()->sa_family == AF_INET6; }

bool Addr::IsLoopback() const {
  if (!Valid()) return false;
  auto ip = canonicalIP(sa());
  if (isV4Mapped(ip)) return ip[12] == 127;
  static constexpr std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == loopback;
}

bool Addr::IsUnspecified() const {
  if (!Valid()) return false;
  auto ip = canonicalIP(sa());
  if (isV4Mapped(ip)) return ip[12] == 0 && ip[13] == 0 && ip[14] == 0 && ip[15] == 0;
  return ip == std::array<uint8_t, 16>{};
}

std::string Addr::IP() const {
  if (!Valid()) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa()->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa())->sin_addr, buf, sizeof buf);
    return buf;
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa());
  auto ip = canonicalIP(sa());
  if (isV4Mapped(ip)) {
    // A dual-stack socket reports IPv4 peers this way; they are printed as what they are.
    ::inet_ntop(AF_INET, ip.data() + 12, buf, sizeof buf);
    return buf;
  }
  ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  std::string text = buf;
  // The interface may have gone since the address was recorded; the number then stands in for the
  // name. Either form can be read back by parseIP.
  if (in6->sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(in6->sin6_scope_id, name) != nullptr) {
      text += fmt::format("%{}", name);
    } else {
      text += fmt::format("%{}", in6->sin6_scope_id);
    }
  }
  return text;
}

uint16_t Addr::Port() const {
  if (!Valid()) return 0;
  if (sa()->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(sa())->sin_port);
  }
  if (sa()->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(sa())->sin6_port);
  }
  return 0;
}

std::string Addr::ToString() const {
  if (!Valid()) return "<nil>";
  // IP() may contain colons, and JoinHostPort then adds brackets: ::1 with port 53 gives
  // "[::1]:53".
  return JoinHostPort(IP(), Port());
}

// Works on a copy and leaves this object unchanged. An invalid address comes back as it was,
// without a port.
Addr Addr::WithPort(uint16_t port) const {
  Addr out = *this;
  if (!Valid()) return out;
  if (out.sa()->sa_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out.storage_)->sin_port = htons(port);
  } else if (out.sa()->sa_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&out.storage_)->sin6_port = htons(port);
  }
  return out;
}

bool Addr::operator==(const Addr& other) const { return SameHost(other) && Port() == other.Port(); }

// Ignores the port. Two invalid addresses are equal, a valid and an invalid one are not, and
// link-local addresses with the same bytes but different zones differ.
bool Addr::SameHost(const Addr& other) const {
  if (Valid() != other.Valid()) return false;
  if (!Valid()) return true;
  return canonicalIP(sa()) == canonicalIP(other.sa()) && scopeOf(sa()) == scopeOf(other.sa());
}

// Splits at the last colon without checking that the port is a number. Either part may be empty:
// ":80" gives "" and "80". An IPv6 host needs brackets, so "::1" fails with too many colons.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view host_port) {
  auto fail = [&](std::string_view why) {
    if (host_port.empty()) return Fail(std::string(why));
    return Fail(fmt::format("address {}: {}", host_port, why));
  };
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return fail(kMissingPort);

  std::string_view host;
  size_t j = 0, k = 0;  // no '[' before j, no ']' before k
  // front() is defined here because a colon was found, so the text is not empty.
  if (host_port.front() == '[') {
    size_t end = host_port.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == host_port.size()) return fail(kMissingPort);
    // The bracket must be followed directly by the last colon. "[::1]:80:90" has a colon after the
    // bracket but a later one too, so there are too many; "[::1]80" has none there, so the port is
    // missing.
    if (end + 1 != colon) {
      return fail(host_port[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = host_port.substr(1, end - 1);
    // Skips the brackets already accepted, so the two searches below find only stray ones, in the
    // host or in the port.
    j = 1;
    k = end + 1;
  } else {
    host = host_port.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail(kTooManyColons);
  }
  if (host_port.find('[', j) != std::string_view::npos) {
    return fail("unexpected '[' in address");
  }
  if (host_port.find(']', k) != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  return std::pair{std::string(host), std::string(host_port.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string JoinHostPort(std::string_view host, uint16_t port) {
  return JoinHostPort(host, std::string_view(std::to_string(port)));
}

Result<std::vector<Addr>> Resolve(const Context& ctx, std::string_view host, uint16_t port) {
  // An empty host, as in ":80", means the IPv4 wildcard address. This and numeric literals return
  // before ctx is looked at, so they succeed even when it has ended.
  if (host.empty()) return std::vector<Addr>{*parseIP("0.0.0.0", port)};
  if (auto literal = parseIP(host, port)) return std::vector<Addr>{*literal};
  if (auto err = ctx.Err()) return FailWrap(fmt::format("lookup {}", host), *err);

  auto lookup = std::make_shared<Lookup>();
  // The name is copied into the task because the task can outlive this call, and with it the
  // memory behind host.
  lookupThreads().Go([lookup, name = std::string(host), port](const Context&) {
    // Runs without the mutex, because a waiter whose context ends must reacquire it before it can
    // return.
    auto result = blockingLookup(name, port);
    {
      std::lock_guard lock(lookup->mu);
      lookup->result = std::move(result);
      lookup->done = true;
    }
    lookup->cv.notify_all();
  });
  std::unique_lock lock(lookup->mu);
  // Wakes on completion or on a stop request. The predicate is checked under the lock, so a lookup
  // that finishes before the wait begins is not missed. If both happen, the finished result wins.
  lookup->cv.wait(lock, ctx.StopToken(), [&] { return lookup->done; });
  if (lookup->done) return std::move(lookup->result);
  auto err = ctx.Err();
  return FailWrap(fmt::format("lookup {}", host), err ? *err : ErrCanceled());
}

Result<Addr> ResolveHostPort(const Context& ctx, std::string_view host_port) {
  auto split = SplitHostPort(host_port);
  if (!split) return Fail(split.error());
  auto port = internal::ParsePort(split->second);
  if (!port) return Fail(port.error());
  auto addrs = Resolve(ctx, split->first, *port);
  if (!addrs) return Fail(addrs.error());
  // front() relies on Resolve returning at least one address whenever it succeeds.
  return addrs->front();
}

}  // namespace tavix::base::net
