/*
 * Puts the local pages' referrer policy on a response before the wrapped handler sees it.
 */
#include "httpsec/middleware.h"

#include <utility>

namespace tavix::httpsec {

Handler ResponseHeaderMiddleware(Handler next) {
  return [next = std::move(next)](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Referrer-Policy", kReferrerPolicy);
    // Calling an empty std::function would throw std::bad_function_call, so an empty `next` leaves
    // just the header.
    if (next) next(req, res);
  };
}

}  // namespace tavix::httpsec
