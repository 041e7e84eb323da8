// Logging of RTSP requests and responses as they cross an endpoint.
//
// Safe from any thread (writes through clilog). Passwords in rtsp:// URLs never reach the log.
#pragma once

#include <string>
#include <string_view>

namespace tavix::rtsp {

// Writes the lines for one chunk: "[RTSP] <dir> <method> <url>" for a request,
// "[RTSP] <dir> <code> <text><suffix>" for a response (suffix " (SDP, N bytes)" or " (SDP)" for
// an SDP body), then "[RTSP] <dir> Transport: <value>" for every Transport header. Anything else
// logs nothing.
void LogRTSP(std::string_view data, std::string_view direction);

// `text` with the password of every URL (rtsp://, rtsps://, ...) replaced by "***"; see
// base::MaskURLPasswords.
std::string MaskURLPasswords(std::string_view text);

}  // namespace tavix::rtsp
