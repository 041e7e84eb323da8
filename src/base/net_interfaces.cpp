// Network interface enumeration: getifaddrs for names, flags and addresses, ioctl for the MTU.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/net.h"
#include "base/net_internal.h"

#if defined(__linux__)
#include <linux/if_packet.h>
#endif

namespace tavix::base::net {

namespace {

uint32_t flagsOf(unsigned int os_flags) {
  uint32_t f = 0;
  if (os_flags & IFF_UP) f |= kFlagUp;
  if (os_flags & IFF_BROADCAST) f |= kFlagBroadcast;
  if (os_flags & IFF_LOOPBACK) f |= kFlagLoopback;
  if (os_flags & IFF_POINTOPOINT) f |= kFlagPointToPoint;
  if (os_flags & IFF_MULTICAST) f |= kFlagMulticast;
  if (os_flags & IFF_RUNNING) f |= kFlagRunning;
  return f;
}

int prefixLength(const sockaddr* mask) {
  if (mask == nullptr) return -1;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  } else {
    return -1;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(bytes[i]);
  return bits;
}

// "192.168.1.5/24", "fe80::1/64" (the zone is not part of an interface's address).
std::string cidrOf(const sockaddr* addr, const sockaddr* mask) {
  char buf[INET6_ADDRSTRLEN] = {};
  int max_bits = 0;
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
    max_bits = 32;
  } else {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
    max_bits = 128;
  }
  int bits = prefixLength(mask);
  // Without a usable mask the address stands for a single host: /32 or /128.
  if (bits < 0) bits = max_bits;
  return fmt::format("{}/{}", buf, bits);
}

std::string hardwareText(const uint8_t* bytes, size_t n) {
  // Tunnels report their IPv4/IPv6 endpoint as the "hardware" address, and loopback reports
  // zeros: neither is a hardware address.
  if (n == 0 || n == 4 || n == 16) return "";
  if (std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; })) return "";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ':';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

}  // namespace

// Only a getifaddrs failure fails the call. The later ioctl queries are best effort, and a field
// whose query fails keeps the value it had.
Result<std::vector<Interface>> Interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return FailWrap("interfaces", internal::ErrnoError("getifaddrs", errno));
  std::vector<Interface> out;
  // getifaddrs yields one entry per address, so an interface can appear several times; this merges
  // them by name. The returned reference holds only until the next new interface, since
  // emplace_back may move the elements.
  auto entry = [&](const char* name) -> Interface& {
    for (auto& i : out) {
      if (i.name == name) return i;
    }
    Interface& i = out.emplace_back();
    i.name = name;
    i.index = static_cast<int>(::if_nametoindex(name));
    return i;
  };
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr) continue;
    Interface& i = entry(ifa->ifa_name);
    i.flags = flagsOf(ifa->ifa_flags);
    // The interface and its flags are already recorded, so one without an address is still listed.
    if (ifa->ifa_addr == nullptr) continue;
    int family = ifa->ifa_addr->sa_family;
    if (family == AF_INET || family == AF_INET6) {
      i.addrs.push_back(cidrOf(ifa->ifa_addr, ifa->ifa_netmask));
    }
#if defined(__linux__)
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
      // The length is capped at 8, the size of sll_addr, so that a longer reported length does not
      // read past the array.
      i.hardware_addr = hardwareText(ll->sll_addr, std::min<size_t>(ll->sll_halen, 8));
    }
#endif
  }
  ::freeifaddrs(list);

  // The socket carries no traffic; it only gives ioctl a descriptor to work on.
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    for (auto& i : out) {
      ifreq req{};
      // req is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays terminated.
      std::strncpy(req.ifr_name, i.name.c_str(), IFNAMSIZ - 1);
      if (::ioctl(probe, SIOCGIFMTU, &req) == 0) i.mtu = req.ifr_mtu;
#if defined(__linux__)
      // Fallback for interfaces still without a hardware address. The reply shares a union with
      // the MTU in req, so the MTU has to be read out first; the name lies outside that union and
      // can be reused.
      if (i.hardware_addr.empty() && ::ioctl(probe, SIOCGIFHWADDR, &req) == 0) {
        // Only Ethernet-like links have a six-byte address here.
        if (req.ifr_hwaddr.sa_family == 1 /* ARPHRD_ETHER */) {
          i.hardware_addr =
              hardwareText(reinterpret_cast<const uint8_t*>(req.ifr_hwaddr.sa_data), 6);
        }
      }
#endif
    }
    ::close(probe);
  }
  // Orders by kernel index. Interfaces whose index lookup failed have 0 and come first, in the
  // order getifaddrs gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return out;
}

}  // namespace tavix::base::net
