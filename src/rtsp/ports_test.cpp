#include "rtsp/ports.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::rtsp {
namespace {

TEST(PortsTest, Extract) {
  struct Case {
    std::string line;
    std::optional<uint16_t> client, server;
  };
  const std::vector<Case> cases = {
      {"Transport: RTP/AVP;client_port=5000-5001", 5000, std::nullopt},
      {"Transport: RTP/AVP;CLIENT_PORT=7;SERVER_PORT=65535", 7, 65535},
      {"client_port=65536", std::nullopt, std::nullopt},
      {"client_port=;server_port=x1", std::nullopt, std::nullopt},
      {"client_port=12 34", 12, std::nullopt},
      {"client_port=99,server_port=8\r", 99, 8},
      {"client_port=1a", std::nullopt, std::nullopt},
      {"client_port=00000000080", 80, std::nullopt},
      {"client_port=99999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractClientPort(c.line), c.client) << c.line;
    EXPECT_EQ(ExtractServerPort(c.line), c.server) << c.line;
  }
}

TEST(PortsTest, RewriteClientPort) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"Transport: RTP/AVP;unicast;client_port=5000-5001\r\n",
       "Transport: RTP/AVP;unicast;client_port=6000-6001\r\n"},
      {"Transport: RTP/AVP;CLIENT_PORT=5000\r\n", "Transport: RTP/AVP;client_port=6000\r\n"},
      {"client_port=5000-5003", "client_port=6000-5003"},
      {"client_port=5000", "client_port=6000"},
      {"client_port=50001", std::nullopt},
      {"client_port=4000-4001", std::nullopt},
      {"no transport here", std::nullopt},
      {"a client_port=4000 b Client_Port=5000-5001 c client_port=5000;",
       "a client_port=4000 b client_port=6000-6001 c client_port=6000;"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteClientPort(c.in, 5000, 6000), c.out) << c.in;
  // The port after the RTP port wraps within 16 bits.
  EXPECT_EQ(RewriteClientPort("client_port=65535-0", 65535, 4000), "client_port=4000-4001");
}

}  // namespace
}  // namespace tavix::rtsp
