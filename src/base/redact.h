// Hiding the passwords of URLs before a text reaches a log line or an error.
#pragma once

#include <string>
#include <string_view>

namespace tavix::base {

// `text` with the password of every "scheme://user:password@host" URL replaced by "***", for any
// scheme (rtsp, rtsps, http, https, ...). A URL runs to the next white space; its user
// information runs to the last "@" in it, so a password that holds "/", "?", "#", "@" or a quote
// is hidden whole. Erring on the safe side, a URL whose path holds an "@" after a colon is
// masked too. A user name without a password is kept.
std::string MaskURLPasswords(std::string_view text);

// `text` with the user information ("user:password@", "user@") of every "scheme://" URL taken out,
// for texts that name a server by its host alone. What an "@" in doubt leaves behind is then
// masked as MaskURLPasswords does, so no password shows either way.
std::string StripURLUserinfo(std::string_view text);

// How URLUserinfoEnd reads an "@" that may belong to the path.
enum class UserinfoScan {
  kExact,     // the user information as the URL's own structure gives it (below)
  kStrict,    // only the last "@" inside the authority, as a URL parser reads it: a password
              // with an unescaped "/", "?" or "#" leaves no user information but a bad host
  kCautious,  // the last "@" from the authority on: for hiding a password, where an "@" in the
              // path taken for the end of a password hides too much rather than too little
};

// Where the user information ("user[:password]@") of one URL ends: the offset of its "@", or npos
// when it has none. The one scanner for user information: everything that finds, strips or masks
// it asks here. `authority` is where the authority starts (just after "//", or 0 for a text
// without a scheme). The authority runs to the first "/", "?" or "#", and its last "@" ends the
// user information. A password may hold an unescaped "/", "?" or "#", though, and then the
// authority is cut short as "user:pa", where no port follows the colon: when such a cut authority
// is followed by an "@", the last "@" of the text ends the user information, so that no piece of
// the password is taken for the host. An "@" in the path of "host:554/a@b" is left alone.
size_t URLUserinfoEnd(std::string_view url, size_t authority,
                      UserinfoScan scan = UserinfoScan::kExact);

}  // namespace tavix::base
