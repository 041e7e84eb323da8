// Opening a URL in the user's browser through the system's URL opener.
//
// The opener program is started directly from an argument vector (never through a shell), with
// the URL as its only argument, and is not waited for. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::cliauth {

// Starts the system's URL opener ("open" on macOS, "xdg-open" elsewhere) with `url`. Only http
// and https URLs are opened: a server-supplied "file:" or custom-scheme URL could start local
// programs. Fails with "cliauth: refusing to open <quoted url>: only http and https URLs are
// opened", or with the failure to start the opener.
base::Status OpenSystemBrowser(std::string_view url);

// The same with a given opener program (tests use a stand-in).
base::Status OpenURLWith(std::string_view opener, std::string_view url);

}  // namespace tavix::cliauth
