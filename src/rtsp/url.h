// URL: the drone's RTSP source as the user gives it, either a bare host:port or
// rtsp://[user[:pass]@]host:port[/path], validated once and carried in parts from then on, so no
// later step joins or splits the text again.
//
// A value; Parse is a pure function, safe on any task. The user name and the path are later
// written into RTSP requests and authentication headers, so text that could break a header is
// refused by Parse. The password is held apart from every text the URL formats: error texts and
// Masked() show "***" in its place, RequestURL() carries no user information at all.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::rtsp {

struct URL {
  std::string Addr;  // host:port to dial, an IPv6 host in brackets
  std::string Path;  // percent-decoded; empty for a bare host:port
  std::string User;  // percent-decoded
  std::string Pass;  // percent-decoded; never logged

  // Blank input gives an empty URL and no error.
  static base::Result<URL> Parse(std::string_view raw);

  bool empty() const { return Addr.empty(); }

  // "rtsp://<Addr><Path>", the path "/stream" when none was given: what requests name.
  std::string RequestURL() const;

  // The URL as it may be shown: "rtsp://[user[:***]@]<Addr><Path>", user and path escaped so the
  // text parses back to the same parts (with "***" for the password).
  std::string Masked() const;
};

}  // namespace tavix::rtsp
