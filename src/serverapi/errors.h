// The two kinds of failure of a control server call.
//
// An APIError means the server answered with a status outside 200-299; a NetworkError means no
// answer came (connection, name resolution, TLS, time-out or a cancelled context). Both travel
// as typed payloads of base::Error, so callers find them with err.As<APIError>() through any
// number of Wrap() layers and never have to compare texts.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::serverapi {

// At most this many bytes of an error answer are read and kept in APIError::Body.
inline constexpr size_t kMaxErrorBody = 4096;
// The second text form shows at most this many bytes of the body.
inline constexpr size_t kErrorTextBodyBytes = 200;

struct APIError {
  int Code = 0;            // HTTP status
  std::string Endpoint;    // the request path as the operation passed it, query included
  std::string Body;        // the first bytes of the answer, at most kMaxErrorBody
  std::string Message;     // human-readable message from the body, may be empty
  std::string ServerCode;  // machine-readable code from the body, may be empty

  // "<endpoint>: <message> (HTTP <code>)" when Message is set, otherwise
  // "<endpoint>: HTTP <code>: <body>" with the body cut to 200 bytes followed by "…".
  std::string Error() const;

  bool IsAuth() const { return Code == 401; }
  bool IsNotFound() const { return Code == 404; }
  bool IsConflict() const { return Code == 409; }
};

struct NetworkError {
  // The transport's error. When the caller's context ended it wraps the context's error, so
  // `err.As<NetworkError>()->Err.Is(base::ErrCanceled())` tells a cancelled call apart (the
  // outer error's own Is() does not look inside the payload).
  base::Error Err;

  // "network error: <transport error>".
  std::string Error() const { return "network error: " + Err.Message(); }
};

// base::Error values carrying the payloads, with the payload's text as their message.
base::Error MakeAPIError(APIError e);
base::Error MakeNetworkError(base::Error cause);

// Builds the APIError for a non-2xx answer: Body is `body` cut to kMaxErrorBody bytes, and
// Message/ServerCode are taken from a JSON error body when it has one of the two known shapes.
APIError ParseAPIError(int code, std::string_view endpoint, std::string_view body);

}  // namespace tavix::serverapi
