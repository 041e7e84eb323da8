/*
 * Calls a wrapped handler directly on a plain request and response, with no server running, and
 * checks the referrer header from inside the handler and after it.
 */
#include "httpsec/middleware.h"

#include <gtest/gtest.h>

namespace tavix::httpsec {
namespace {

TEST(ResponseHeaderMiddlewareTest, SetsReferrerPolicyBeforeTheRoute) {
  std::string seen_by_route;
  Handler h = ResponseHeaderMiddleware([&](const httplib::Request&, httplib::Response& res) {
    // Read inside the route: if the wrapper set the header only after `next` returned, this would
    // be empty.
    seen_by_route = res.get_header_value("Referrer-Policy");
    res.status = 404;
  });
  httplib::Request req;
  httplib::Response res;
  h(req, res);
  EXPECT_EQ(seen_by_route, "strict-origin-when-cross-origin");
  EXPECT_EQ(res.get_header_value("Referrer-Policy"), "strict-origin-when-cross-origin");
  EXPECT_EQ(res.status, 404);
}

}  // namespace
}  // namespace tavix::httpsec
