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

}  // namespace tavix::base
