// Pointing the rtsp:// URLs of a request at the drone's own address. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavix::rtsp {

inline constexpr std::string_view rtspPrefix = "rtsp://";

// Replaces the authority of every "rtsp://" (exact case) with `upstream` ("host:port", or a bare
// host; an IPv6 host is bracketed). Nothing (the caller keeps the input) when the buffer holds no
// "rtsp://" or when an authority is not terminated by line feed, carriage return, space or "/"
// inside the buffer. URLs on an Authorization or Proxy-Authorization header line are left as they
// are: a Digest response is a hash over its own uri= text.
std::optional<std::string> RewriteRequestURL(std::string_view buf, std::string_view upstream);

}  // namespace tavix::rtsp
