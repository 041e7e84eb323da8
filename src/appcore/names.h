// Short texts the desktop program derives from account and build data: the avatar's initials,
// a display name from an e-mail address, the host of a server URL, the build label of the tab
// bar, an organisation tier as shown, and the control-server status line.
//
// Pure functions over their arguments; any thread; they never fail.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tavix::appcore {

// One or two upper-case initials: the first whole UTF-8 character of the first two words
// ("émile zola" -> "ÉZ", "plato" -> "P"); "?" when the name has no word. Invalid UTF-8 is read
// as U+FFFD so that no half character is ever shown.
std::string initialsOfName(std::string_view name);

// The local part of a trimmed e-mail address with its first character upper-cased
// ("bob.smith@x" -> "Bob.smith"); "Account" when the local part is empty.
std::string nameFromEmail(std::string_view email);

// The host of a server URL: one leading "https://" and then one "http://" removed (both
// case-sensitive), any user information ("user:password@") dropped, then cut at the first "/"
// and at the first ":".
std::string hostOnly(std::string_view url);

// "dev" when the stamp's build part is "dev", else "v<version> (build <build>)".
std::string buildTag(std::string_view stamp);

// An organisation tier with the first letter of each word capitalised ("pro plus" -> "Pro Plus").
std::string tierLabel(std::string_view tier);

// Connection state of the control server as the probe reports it.
enum class ConnStatus { kConnecting = 0, kConnected = 1, kDisconnected = 2 };

// Palette names the status line is drawn in; the widgets map them to colours.
enum class Tone { kT3, kT4, kDanger, kGreen, kAmber };

struct ServerStatus {
  std::string text;
  Tone textTone;
  Tone dotTone;

  bool operator==(const ServerStatus&) const = default;
};

// The status line of the control-server bar: "Not signed in", "Disconnected · retrying",
// "Connected · <ms> ms" (whole milliseconds, fraction dropped), "Connected" or "Connecting…".
ServerStatus serverStatus(bool signedIn, ConnStatus state, std::chrono::nanoseconds rtt);

}  // namespace tavix::appcore
