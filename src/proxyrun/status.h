// ProxyStatus: the proxy's per-second report to its caller, and SinkStatus, the RTP sink's.
//
// Plain records copied by value to the OnStatus / OnSinkStatus callbacks. The JSON key of each
// field is noted beside it; nothing writes this JSON form.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavix::proxyrun {

struct ServerStatus {
  std::string Address;     // "address": relay address as configured (resolved when empty)
  bool Connected = false;  // "connected": control socket exists and the relay ACKed
  std::string Session;     // "session": "%08x"
  std::string PeerStatus = "unknown";  // "peer_status": "unknown", "up" or "down"
};

struct MAVLinkStatus {
  std::string DroneAddr;    // "drone_addr"
  uint64_t ToServer = 0;    // "packets_to_server"
  uint64_t FromServer = 0;  // "packets_from_server"
};

struct RTSPStatus {
  std::string DroneAddr;   // "drone_addr"
  bool Connected = false;  // "connected": some TCP tunnel has its relay connection
};

struct ProxyNackStatus {
  uint64_t NackReceivedCount = 0;  // "nack_received_count"
  uint64_t RetransmitCount = 0;    // "retransmit_count"
  int NackBudgetPPS = 0;           // "nack_budget_pps"
  uint64_t NackDroppedCount = 0;   // "nack_dropped_count"
  uint64_t NominalPPS = 0;         // "nominal_pps"
  uint64_t NackEvictedCount = 0;   // "nack_evicted_count"
};

struct RTPStatus {
  int TunnelCount = 0;                  // "tunnel_count"
  uint64_t ToServer = 0;                // "packets_to_server"
  uint64_t FromServer = 0;              // "packets_from_server"
  uint64_t BytesToServer = 0;           // "bytes_to_server"
  uint64_t BytesFromServer = 0;         // "bytes_from_server"
  std::optional<ProxyNackStatus> NACK;  // "nack", left out when absent
};

struct RecordingStatus {
  bool Active = false;     // "active"
  bool Available = false;  // "available"
  std::string Reason;      // "reason", left out when empty
  std::string Filename;    // "filename"
};

struct ProxyStatus {
  ServerStatus Server;        // "server"
  MAVLinkStatus MAVLink;      // "mavlink"
  RTSPStatus RTSP;            // "rtsp"
  RTPStatus RTP;              // "rtp"
  RecordingStatus Recording;  // "recording"
  int64_t UptimeSec = 0;      // "uptime_sec"
};

struct SinkStatus {
  int Port = 0;
  bool Receiving = false;  // a packet arrived at most 3 s ago
  uint64_t Packets = 0;
  std::chrono::nanoseconds LastAge{0};  // 0 when none arrived
};

}  // namespace tavix::proxyrun
