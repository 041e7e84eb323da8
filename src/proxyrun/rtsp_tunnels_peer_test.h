// The tests' view of RTSPTunnels' port mappings, which the tunnels keep to themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "proxyrun/rtsp_tunnels.h"

namespace tavix::proxyrun {

class RTSPTunnelsTestPeer {
 public:
  explicit RTSPTunnelsTestPeer(RTSPTunnels& tunnels) : t_(tunnels) {}

  base::Result<std::shared_ptr<const portMapping>> allocateProxyPorts(uint16_t gcsRTP) {
    return t_.allocateProxyPorts(gcsRTP);
  }
  std::string rewriteSETUPResponse(std::string data) {
    return t_.rewriteSETUPResponse(std::move(data));
  }
  const portMappingTable& portMappings() const { return t_.portMappings_; }

 private:
  RTSPTunnels& t_;
};

}  // namespace tavix::proxyrun
