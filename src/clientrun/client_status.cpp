/*
 * Turns a listen address into display text, handing back the input whenever a step fails.
 */
#include "clientrun/client_status.h"

#include <unistd.h>

#include <climits>

#include "base/net.h"

namespace tavix::clientrun {

namespace net = base::net;

std::string displayBindAddr(const std::string& bind) {
  if (bind.empty()) return bind;
  auto hp = net::SplitHostPort(bind);
  if (!hp) return bind;
  const auto& [host, port] = *hp;
  if (!host.empty() && host != "0.0.0.0" && host != "::") return bind;
  // The extra zeroed byte keeps the name terminated even if gethostname truncates it.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return bind;
  return net::JoinHostPort(name, port);
}

}  // namespace tavix::clientrun
