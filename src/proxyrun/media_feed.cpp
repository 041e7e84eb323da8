/*
 * Forwards datagrams to a replaceable UDP socket, and maps codec names to their SDP spelling.
 */
#include "proxyrun/media_feed.h"

#include <strings.h>

#include <string>

namespace tavix::proxyrun {

base::Status MediaFeed::Open(const base::net::Addr& to) {
  auto sock = base::net::UDPSocket::Dial(to);
  if (!sock) return base::Fail(sock.error());
  // The new socket is published before the old one closes, so later writers never load the closed
  // one.
  auto old = conn_.exchange(std::shared_ptr<base::net::UDPSocket>(std::move(*sock)));
  if (old) old->Close();
  return {};
}

void MediaFeed::Close() {
  if (auto old = conn_.exchange(nullptr)) old->Close();
}

void MediaFeed::Write(std::span<const uint8_t> datagram) const {
  if (!live_.load()) return;
  // The local reference keeps the socket object alive during Send, even if Open or Close swaps it
  // out.
  if (auto conn = conn_.load()) (void)conn->Send(datagram);
}

const char* SDPCodecName(std::string_view codec) {
  const std::string c(codec);
  if (strcasecmp(c.c_str(), "h265") == 0 || strcasecmp(c.c_str(), "hevc") == 0) return "H265";
  return "H264";
}

}  // namespace tavix::proxyrun
