// The password inside a drone RTSP URL text ("rtsp://user:pass@host:port/path"): taken out before
// the URL is written to config.json, joined back when it is read, and masked wherever the URL is
// shown. The user information is found by base::URLUserinfoEnd, the one scanner the log redaction
// uses too, so a URL is cut the same way wherever it is hidden. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::rtsp {

struct SplitPassword {
  std::string url;       // the URL without ":pass" (user name, host, port and path kept)
  std::string password;  // percent-decoded; empty when the URL carries none
  bool hadPassword = false;
};

// `text` percent-encoded for a user name or password: all but letters, digits and "-._~" (and a
// text of dots only escaped whole).
std::string EscapeUserinfo(std::string_view text);

// Anything that is not an rtsp:// URL with "user:pass@" comes back unchanged, without password.
SplitPassword splitRTSPPassword(std::string_view url);

// Puts `password` (percent-encoded: all but letters, digits and "-._~") back after the user name of
// an rtsp:// URL that has user information without a password. Other texts, or an empty password,
// come back unchanged.
std::string joinRTSPPassword(std::string_view url, std::string_view password);

// The URL as it may be shown: its password replaced by "***".
std::string maskRTSPPassword(std::string_view url);

// What the user typed into a field that showed maskRTSPPassword(previous): where the password
// still reads "***" it stands for the password of `previous`.
std::string unmaskRTSPPassword(std::string_view typed, std::string_view previous);

// The URL without its user information ("user:pass@"), for texts that must name neither.
std::string stripRTSPUserinfo(std::string_view url);

}  // namespace tavix::rtsp
