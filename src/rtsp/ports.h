// Finding and rewriting the RTP ports announced in RTSP Transport headers. Pure functions on ASCII
// bytes; matching of the literals is case-insensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::rtsp {

inline constexpr std::string_view clientPortLiteral = "client_port=";

// The number after the first "client_port=" / "server_port=" of the line, up to line feed,
// carriage return, space, ",", "-", ";" or the end. Nothing when empty, not decimal or above 65535.
std::optional<uint16_t> ExtractClientPort(std::string_view line);
std::optional<uint16_t> ExtractServerPort(std::string_view line);

// Rewrites "client_port=<old>-<old+1>" to "client_port=<new>-<new+1>" and a single
// "client_port=<old>" (not followed by a digit) to "client_port=<new>". Nothing when no
// announcement changed: the caller keeps the input.
std::optional<std::string> RewriteClientPort(std::string_view buf, uint16_t oldRTP,
                                             uint16_t newRTP);

}  // namespace tavix::rtsp
