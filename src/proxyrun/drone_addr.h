// ParseDroneRTSPAddr: the drone's RTSP source as the user gives it, either a bare host:port or
// rtsp://[user[:pass]@]host:port[/path], validated and split into what the proxy needs.
//
// A pure function, safe on any task. The user name and the path are later written into RTSP
// requests and authentication headers, so text that could break a header is refused here. Error
// texts never show the password: wherever the input is quoted, its password is replaced by
// "***".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::proxyrun {

struct DroneRTSPAddr {
  std::string Addr;  // host:port to dial, an IPv6 host in brackets
  std::string Path;  // percent-decoded; empty for a bare host:port
  std::string User;  // percent-decoded
  std::string Pass;  // percent-decoded; never logged
};

// Blank input gives four empty texts and no error.
base::Result<DroneRTSPAddr> ParseDroneRTSPAddr(std::string_view raw);

}  // namespace tavix::proxyrun
