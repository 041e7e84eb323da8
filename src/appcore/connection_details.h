// The relay session's connection details as the control server sends them, turned into what an
// endpoint needs: the 32-bit session id, the HMAC key bytes and the detection ingest URL.
//
// Pure functions, any thread. The API key is a secret: nothing here logs it or puts it in an
// error text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace tavix::appcore {

// Hexadecimal first (one leading "0x", then one leading "0X", removed), at most 32 bits; else the
// whole text as decimal, at most 32 bits. No sign, space, underscore or other prefix is
// accepted. Fails with "invalid session id <quoted text>".
base::Result<uint32_t> parseSessionHex(std::string_view s);

// The raw bytes when `s` is hexadecimal that decodes to 16, 32 or 64 bytes; otherwise `s` itself
// is the key. Never fails.
std::string decodeAPIKey(std::string_view s);

// "<server without trailing slashes>/api/deployments/<id as one path segment>/detection-frame".
std::string detectIngestURL(std::string_view server, std::string_view deploymentID);

// What a relay run needs from the control server, ready for an endpoint's Config.
struct SessionParams {
  std::string relayAddr;  // relay host:port, as sent
  uint32_t sessionID = 0;
  std::string apiKey;  // raw key bytes; never logged
  std::string operatorUserID;
  std::string ingestURL;
};

// Asks `server` for the deployment's connection details with the active server's stored access
// token (none when it cannot be loaded) and converts them. Blocks; runs on a worker. The error
// text is the line to log: "connection-info failed: <cause>" or "invalid session id <quoted>".
base::Result<SessionParams> fetchSessionParams(const base::Context& ctx, std::string_view server,
                                               std::string_view deploymentID);

}  // namespace tavix::appcore
