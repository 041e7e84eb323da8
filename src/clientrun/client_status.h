// ClientStatus: the client's once-a-second report to the shell, and how it shows a listen
// address.
//
// A plain value: every snapshot builds a new one that the callback may keep. The JSON key of
// each field is noted beside it; nothing writes the record as JSON today.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::clientrun {

struct ClientServerStatus {
  std::string Address;     // "address"
  bool Connected = false;  // "connected"
  std::string Session;     // "session": 8 lower-case hex digits
  std::string PeerStatus;  // "peer_status": "up", "stale" or "unknown"
  // For the desktop shell, not part of the JSON record: Connected and PeerStatus above say "up"
  // before the relay has answered at all, so the shell tells the user from these two.
  bool Registered = false;  // the relay acknowledged this session's registration
  bool PeerUp = false;      // the relay's last PEER_STATUS said the proxy is there
};

struct ClientMAVLinkStatus {
  std::string GCSAddr;      // "gcs_addr"
  uint64_t ToServer = 0;    // "packets_to_server"
  uint64_t FromServer = 0;  // "packets_from_server"
};

struct ClientRTSPStatus {
  std::string ListenAddr;  // "listen_addr"
  bool Connected = false;  // "connected"
};

struct ClientNackStatus {
  uint64_t NackEmittedCount = 0;        // "nack_emitted_count"
  uint64_t NackSeqsRequestedCount = 0;  // "nack_seqs_requested_count"
  uint64_t NackDedupHitsCount = 0;      // "nack_dedup_hits_count"
  int NackQueueDepth = 0;               // "nack_queue_depth"
  uint64_t GapsDetectedCount = 0;       // "gaps_detected_count"
  uint64_t GapsUnrecoveredCount = 0;    // "gaps_unrecovered_count"
};

struct ClientFECStatus {
  uint8_t FECPT = 0;                  // "fec_pt"
  uint64_t FECPacketsReceived = 0;    // "fec_packets_received"
  uint64_t FECRecoveriesOK = 0;       // "fec_recoveries_ok"
  uint64_t FECRecoveriesSkipped = 0;  // "fec_recoveries_skipped"
  uint64_t FECRecoveriesFailed = 0;   // "fec_recoveries_failed"
};

struct ClientRTPStatus {
  int TunnelCount = 0;                   // "tunnel_count"
  uint64_t ToServer = 0;                 // "packets_to_server"
  uint64_t FromServer = 0;               // "packets_from_server"
  uint64_t BytesToServer = 0;            // "bytes_to_server"
  uint64_t BytesFromServer = 0;          // "bytes_from_server"
  std::optional<ClientNackStatus> NACK;  // "nack", left out when absent
  std::optional<ClientFECStatus> FEC;    // "fec", left out when absent
};

struct ClientStatus {
  ClientServerStatus Server;    // "server"
  ClientMAVLinkStatus MAVLink;  // "mavlink"
  ClientRTSPStatus RTSP;        // "rtsp"
  ClientRTPStatus RTP;          // "rtp"
  int64_t UptimeSec = 0;        // "uptime_sec"
};

// The address shown for a listen address: a wildcard or empty host is replaced by the machine's
// host name ("studio:5554"); anything else is returned unchanged.
std::string displayBindAddr(const std::string& bind);

}  // namespace tavix::clientrun
