// The relay protocol's tables: message types, tunnel types, endpoint roles and code values.
//
// Shared by both endpoints; plain constants, usable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavix::protocol {

// Control message types. E = endpoint to relay, R = relay to endpoint.
inline constexpr uint8_t TypeRegister = 1;            // E: role, version, 32-byte MAC
inline constexpr uint8_t TypeTunnelReady = 2;         // E: tunnel id, local port
inline constexpr uint8_t TypeTunnelError = 3;         // E: tunnel id, 32-byte error text
inline constexpr uint8_t TypeKeepalive = 4;           // E: empty
inline constexpr uint8_t TypeProxyStatus = 5;         // E (proxy): JSON
inline constexpr uint8_t TypePong = 6;                // E: the PING's seq and timestamp
inline constexpr uint8_t TypeDisconnect = 7;          // E: reason byte
inline constexpr uint8_t TypeACK = 16;                // R: registration accepted
inline constexpr uint8_t TypeOpenTunnel = 17;         // R
inline constexpr uint8_t TypeCloseTunnel = 18;        // R
inline constexpr uint8_t TypePeerStatus = 19;         // R
inline constexpr uint8_t TypeWaitPeer = 20;           // R
inline constexpr uint8_t TypeKeepaliveACK = 21;       // R
inline constexpr uint8_t TypePing = 22;               // R
inline constexpr uint8_t TypePeerTimeout = 23;        // R
inline constexpr uint8_t TypeTunnelTimeout = 24;      // R
inline constexpr uint8_t TypeRegisterNACK = 25;       // R: reason text
inline constexpr uint8_t TypeRequestTunnel = 32;      // E
inline constexpr uint8_t TypeRequestTunnelNACK = 33;  // R
inline constexpr uint8_t TypeRecording = 34;          // R (proxy)
inline constexpr uint8_t TypeRecordingStatus = 35;    // E (proxy)
inline constexpr uint8_t TypeRTSPReconnect = 36;      // R (proxy)
inline constexpr uint8_t TypeTunnelData = 48;         // E and R, tunnel ids 1-255 only
inline constexpr uint8_t TypeTunnelRegister = 49;     // E: authenticated envelope
inline constexpr uint8_t TypeTCPTunnelConnect = 50;   // E: first 42 bytes of a TCP tunnel
inline constexpr uint8_t TypeOperatorIdentity = 51;   // E (client): user id with MAC
inline constexpr uint8_t TypeDetectionFrame = 52;     // E (proxy)
inline constexpr uint8_t TypeDetectionArm = 53;       // R (proxy)
inline constexpr uint8_t TypeDetectionDisarm = 54;    // R (proxy)
inline constexpr uint8_t TypeDetectionStatus = 55;    // E (proxy)
inline constexpr uint8_t TypeSensorObservation = 56;  // E (proxy): JSON
inline constexpr uint8_t TypeLocationReport = 57;     // E (proxy): JSON

// Version byte inside the REGISTER payload (the envelope itself is version 2).
inline constexpr uint8_t ProtocolVersion = 1;

// Endpoint roles (REGISTER payload and the authenticated envelopes).
inline constexpr uint8_t RoleProxy = 1;
inline constexpr uint8_t RoleClient = 2;
inline constexpr uint8_t RoleField = RoleProxy;
inline constexpr uint8_t RoleOperator = RoleClient;

// Tunnel types (the Type of OpenTunnelPayload).
inline constexpr uint8_t TunnelUDPConnect = 1;  // proxy: UDP towards a target
inline constexpr uint8_t TunnelUDPListen = 2;   // client: UDP listen socket for the GCS
inline constexpr uint8_t TunnelTCPConnect = 3;  // proxy: TCP to the drone's RTSP server
inline constexpr uint8_t TunnelTCPListen = 4;   // client: RTSP listener
inline constexpr uint8_t TunnelUDPForward = 5;  // both: RTP

// PEER_STATUS: only PeerStatusUp means up; every other value means down.
inline constexpr uint8_t PeerStatusDown = 0;
inline constexpr uint8_t PeerStatusUp = 1;

// DISCONNECT reason.
inline constexpr uint8_t DisconnectReasonUserQuit = 0;

// REQUEST_TUNNEL_NACK reasons.
inline constexpr uint8_t NACKReasonNoClient = 1;
inline constexpr uint8_t NACKReasonPortExhausted = 2;
inline constexpr uint8_t NACKReasonDuplicate = 3;

// The text both endpoints log for a REQUEST_TUNNEL_NACK reason ("unknown" for other values).
std::string_view NACKReasonText(uint8_t reason);

// RECORDING actions.
inline constexpr uint8_t RecordingStop = 0;
inline constexpr uint8_t RecordingStart = 1;

// RECORDING_STATUS states.
inline constexpr uint8_t RecordingStatusStopped = 0;
inline constexpr uint8_t RecordingStatusActive = 1;
inline constexpr uint8_t RecordingStatusError = 2;

// DETECTION_STATUS reasons.
inline constexpr uint8_t DetectionReasonHealthy = 0;
inline constexpr uint8_t DetectionReasonNoSource = 1;
inline constexpr uint8_t DetectionReasonForwarderDead = 2;
inline constexpr uint8_t DetectionReasonGrabUnavailable = 3;

}  // namespace tavix::protocol
