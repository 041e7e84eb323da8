// Response headers that every page of the program's local HTTP listeners carries.
//
// Handlers run on the HTTP server's request threads; the wrapper adds no state of its own.
#pragma once

#include <httplib.h>

#include <functional>

namespace tavix::httpsec {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// The referrer policy of the local pages: a page reached from the sign-in listener never hands
// its full URL (with the one-time code) to another origin.
inline constexpr const char* kReferrerPolicy = "strict-origin-when-cross-origin";

// Wraps `next`: each response first gets "Referrer-Policy: strict-origin-when-cross-origin",
// then `next` runs and may add to or replace it.
Handler ResponseHeaderMiddleware(Handler next);

}  // namespace tavix::httpsec
