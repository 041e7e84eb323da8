// Client: the request function of one RTSP client session towards a camera or drone: numbered
// requests on one TCP connection (a ClientConn), each answer read with a bound, and answers other
// than 200 judged as the session's kind of client does.
//
// Owned and used by the session's task only (an interleaved keep-alive may write to the same
// connection from its own task, without this object). It does not own the connection: the owner
// closes it, from any thread, to wake a request that waits for an answer. Failures are returned
// as errors; the password never appears in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "rtsp/auth.h"
#include "rtsp/client_conn.h"
#include "rtsp/conn_reader.h"
#include "rtsp/response.h"

namespace tavix::rtsp {

// How a client meets an answer other than 200.
enum class NonOKAnswer {
  // A first 401 with a challenge is answered with the credentials and the request tried once
  // more; every failure names the method: "<method>: non-200 RTSP response: <code>" and the
  // authentication failures.
  kAuthenticate,
  // A player without credentials: any such answer fails as "non-200 RTSP response: <status line,
  // quoted>".
  kFailWithStatusLine,
};

class Client {
 public:
  struct Options {
    base::Duration write{};  // every request write
    // The longest wait for an answer (the server may never answer); Duration::max() waits until
    // the owner closes the connection.
    base::Duration response{};
    NonOKAnswer nonOK = NonOKAnswer::kAuthenticate;
  };

  Client(base::net::TCPConn& conn, std::string user, std::string pass, const Options& options)
      : conn_(conn), user_(std::move(user)), pass_(std::move(pass)), options_(options) {}

  // Sends one request (extra headers as "Name: value") and returns the 200 answer. Errors:
  // "<method> write: <cause>", those of ReadResponse, and those of the NonOKAnswer chosen.
  base::Result<Response> sendRequest(std::string_view method, std::string_view url,
                                     const std::vector<std::string>& extra);

  // The connection's reader: what arrived behind the last answer (interleaved frames) is in it.
  ConnReader& reader() { return conn_.reader(); }
  int cseq() const { return conn_.LastCSeq(); }

 private:
  base::Clock::time_point responseDeadline() const;

  ClientConn conn_;
  const std::string user_, pass_;
  const Options options_;
  std::optional<AuthState> authState_;
};

}  // namespace tavix::rtsp
