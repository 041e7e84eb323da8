#include "appcore/lan_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ascii.h"
#include "base/text.h"

namespace tavix::appcore {

std::string localLANIP() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);  // TEST-NET-1: routed like any public address
  std::string out;
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      local.sin_addr.s_addr != htonl(INADDR_ANY)) {
    char buf[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof(buf)) != nullptr) out = buf;
  }
  ::close(fd);
  return out;
}

std::string sinkStatusText(const std::shared_ptr<const proxyrun::SinkStatus>& s) {
  if (!s || !s->Receiving) return "Waiting for stream…";
  return fmt::format("Receiving ({} packets)", s->Packets);
}

std::string sinkHint(std::string_view lanIP, std::string_view sinkPort, std::string_view codec,
                     std::string_view status) {
  const std::string_view port = base::TrimSpace(sinkPort);
  const std::string dest =
      lanIP.empty() ? fmt::format("this-machine:{}", port) : fmt::format("{}:{}", lanIP, port);
  return fmt::format("Set the camera's stream Destination IP to {} ({}). {}", dest,
                     base::ascii::toUpper(codec), status);
}

}  // namespace tavix::appcore
