// This machine's address on the network of its default route, and the drone card's sink texts.
// Any thread.
#pragma once

#include <memory>
#include <string>

#include "proxyrun/status.h"

namespace tavix::appcore {

// The local address of a UDP socket "connected" to a public IPv4 address (nothing is sent; the
// connect only makes the system pick the route), in dotted form; empty on any failure.
std::string localLANIP();

// "Waiting for stream…" without a report or while nothing arrives, else "Receiving (N packets)".
std::string sinkStatusText(const std::shared_ptr<const proxyrun::SinkStatus>& s);

// The sink hint of the drone card: where the camera must send, in which codec, and the status.
std::string sinkHint(std::string_view lanIP, std::string_view sinkPort, std::string_view codec,
                     std::string_view status);

}  // namespace tavix::appcore
