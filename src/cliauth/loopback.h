// The one-shot HTTP listener on 127.0.0.1 that receives the browser's sign-in redirect.
//
// StartLoopbackListener binds 127.0.0.1 on a port the system picks and serves on a task of its
// own. "/callback" (any method) checks the redirect's "code" and "state" and answers with a page;
// every other path gets the not-found page. Every response carries the Referrer-Policy header.
// A client cannot hold a request task, or Stop, past the time limits, nor send an endless request
// head (see HTTPServer).
// The first callback request decides the outcome: its result goes into a queue with room for
// one, later results are dropped (their requests still get their pages until Stop).
//
// Threads: the HTTP server's connection tasks write the queue
// without waiting; the sign-in flow reads it. Stop() may be called from any thread, any number
// of times; the destructor calls it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/bounded_queue.h"
#include "base/error.h"

namespace tavix::cliauth {

class HTTPServer;

// The listener's time limits.
struct Timings {
  // A request's headers must arrive within this.
  std::chrono::seconds header_read_limit{5};
  // A connection that sends nothing is closed after this, which also bounds how long Stop()
  // waits for one (browsers open such speculative connections).
  std::chrono::seconds idle_connection_limit{2};
  // A connection is cut once it has lasted this long, however it trickles its bytes.
  std::chrono::seconds connection_limit{10};
  // Stop() lets open requests finish within this, then cuts them.
  std::chrono::seconds stop_grace{2};
};

struct LoopbackResult {
  std::string Handle;  // the redirect's "code"
  std::string State;
  std::string Pickup;              // optional "pickup"
  std::optional<base::Error> Err;  // set when the redirect was unusable or serving failed
};

class LoopbackServer {
 public:
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/callback".
  std::string RedirectURI() const;
  base::BoundedQueue<LoopbackResult>& Results() { return results_; }

  // The first call shuts the server down: the port closes at once, requests being served may
  // finish within the stop grace (an idle connection holds it at most the idle limit), then
  // every connection is cut. Later calls do nothing.
  void Stop();

 private:
  friend base::Result<std::unique_ptr<LoopbackServer>> StartLoopbackListener(
      std::string expected_state, Timings timings);
  LoopbackServer();

  std::unique_ptr<HTTPServer> server_;
  int port_ = 0;
  base::BoundedQueue<LoopbackResult> results_{1};
  std::atomic<bool> stopped_{false};
};

// Errors: "cliauth: expected state must be non-empty"; "cliauth: loopback bind: <reason>".
base::Result<std::unique_ptr<LoopbackServer>> StartLoopbackListener(std::string expected_state,
                                                                    Timings timings);
base::Result<std::unique_ptr<LoopbackServer>> StartLoopbackListener(std::string expected_state);

}  // namespace tavix::cliauth
