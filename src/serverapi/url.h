// URL building for control server requests.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::serverapi {

// Joins a base URL and a request path that may carry a query ("/web/assets?kind=sensor").
// The base's own path is kept and the request path follows it with one "/" between; runs of "/"
// become one and "." and ".." segments are resolved; a trailing "/" of the request path is kept.
// The query is appended unchanged. Only http and https base URLs with a host are accepted.
base::Result<std::string> JoinURL(std::string_view base_url, std::string_view request_path);

// Escapes `id` as one URL path segment: everything but letters, digits and "-._~" becomes %XX,
// and a segment made only of dots is written as %2E so that it can never climb a level. Ordinary
// ids (letters, digits, dashes, underscores) come back unchanged.
std::string EscapePathSegment(std::string_view id);

// True when `url` parses as an absolute http or https URL with a host.
bool IsWebURL(std::string_view url);

}  // namespace tavix::serverapi
