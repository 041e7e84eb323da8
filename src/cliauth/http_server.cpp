/*
 * A small HTTP/1 server that answers one request per connection and then closes it. Listen starts
 * a task that accepts connections, and each accepted one gets its own task, which reads the head
 * and body within limits, calls the handler and writes the response. Reads wait in short slices,
 * so that between them a connection can check its deadlines and the stop grace. Stop and the tasks
 * share only atomics and the listener, and the fields the tasks use are set before the first task
 * starts.
 */
#include "cliauth/http_server.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "base/percent.h"
#include "base/text.h"

namespace tavix::cliauth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each read waits at most this long, so limits and Stop are noticed promptly.
constexpr auto kReadSlice = 50ms;

// A plain integer on the steady clock fits the atomic stop deadline, and wall-clock jumps cannot
// move it.
int64_t nanosNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return status >= 500 ? "Internal Server Error" : "Unknown";
  }
}

// A status the handler left unset, zero or negative, goes out as 200.
std::string serialize(const httplib::Response& res) {
  const int status = res.status <= 0 ? 200 : res.status;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
  for (const auto& [name, value] : res.headers) {
    // These two are written below from the real body size and the fixed close, so the handler's
    // values would only repeat or contradict them.
    if (name == "Content-Length" || name == "Connection") continue;
    out += fmt::format("{}: {}\r\n", name, value);
  }
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", res.body.size());
  out += res.body;
  return out;
}

// Splits the request head into the request and its headers; false when it is malformed.
bool parseHead(std::string_view head, httplib::Request& req) {
  // The caller passes the head with its closing blank line, so a line end is always found.
  const size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  // The first and last blanks bound the target: "GET /cb?a=1 HTTP/1.1" has them at 3 and 11, which
  // leaves 7 characters. A line with a single blank lacks a part and is refused.
  if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    return false;
  }
  req.method = std::string(line.substr(0, sp1));
  req.version = std::string(line.substr(sp2 + 1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view target = req.target;
  const size_t q = target.find('?');
  // The query is cut off before decoding, so an encoded "?" in the path stays part of the path.
  req.path = base::PercentDecodeLenient(target.substr(0, q));
  if (q != std::string_view::npos) HTTPServer::ParseQuery(target.substr(q + 1), req.params);
  for (size_t at = lineEnd + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view h = head.substr(at, end - at);
    at = end + 2;
    if (h.empty()) break;
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace(std::string(h.substr(0, colon)),
                        std::string(base::TrimSpace(h.substr(colon + 1))));
  }
  return true;
}

}  // namespace

// Pairs are split before they are decoded, so an encoded "&" or "=" stays inside its value.
// "a=1&&b=x+y&c" gives a as "1", b as "x y" and c as an empty text; the empty pair is skipped, and
// repeated names are all kept.
void HTTPServer::ParseQuery(std::string_view query, httplib::Params& params) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // A form field: "+" is a blank there, unlike in the path.
    const auto decode = [](std::string_view s) { return base::PercentDecodeLenient(s, true); };
    params.emplace(decode(pair.substr(0, eq)),
                   eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
  }
}

HTTPServer::HTTPServer(HTTPLimits limits, Handler handler)
    : limits_(limits), handler_(std::move(handler)) {}

// The tasks hold a bare pointer to this object, so they have to end before its members go.
HTTPServer::~HTTPServer() { Stop(); }

base::Result<std::unique_ptr<HTTPServer>> HTTPServer::Listen(
    std::string_view hostPort, HTTPLimits limits, Handler handler,
    std::function<void(const base::Error&)> onServeError) {
  auto ln = base::net::TCPListener::Listen(hostPort);
  if (!ln) return base::Fail(ln.error());
  std::unique_ptr<HTTPServer> s(new HTTPServer(limits, std::move(handler)));
  s->listener_ = std::move(*ln);
  s->onServeError_ = std::move(onServeError);
  s->port_ = s->listener_->LocalAddr().Port();
  // The task outlives this function and `s` moves to the caller, but the object stays at the same
  // address.
  HTTPServer* self = s.get();
  s->tasks_.Go([self](const base::Context& ctx) { self->acceptLoop(ctx); });
  return s;
}

void HTTPServer::Stop() {
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (stopped_.exchange(true)) return;
  // The deadline is set before the wait below, as connections read it to know when to give up.
  stopDeadline_.store(
      nanosNow() +
      std::chrono::duration_cast<std::chrono::nanoseconds>(limits_.stop_grace).count());
  listener_->Close();
  tasks_.Wait();  // connections end by the grace at the latest
  tasks_.Cancel();
}

bool HTTPServer::pastStopGrace() const {
  // Zero means that Stop has not set a deadline yet.
  const int64_t deadline = stopDeadline_.load();
  return deadline != 0 && nanosNow() >= deadline;
}

void HTTPServer::acceptLoop(const base::Context& ctx) {
  while (!ctx.Done() && !stopped_.load()) {
    auto c = listener_->Accept(100ms);
    if (!c) {
      if (c.error().Is(base::net::ErrTimeout())) continue;
      // Once Stop has begun, a failed accept is the expected result of closing the listener and is
      // not reported.
      if (!stopped_.load() && onServeError_) onServeError_(c.error());
      return;
    }
    // Shared ownership keeps the task's closure copyable, which a captured unique_ptr would not.
    std::shared_ptr<base::net::TCPConn> conn(std::move(*c));
    // Only this loop raises the count and the tasks only lower it, so the check and the later add
    // cannot overshoot the limit.
    if (open_.load() >= limits_.max_connections) {
      conn->Close();
      continue;
    }
    open_.fetch_add(1);
    tasks_.Go([this, conn](const base::Context&) {
      serve(*conn);
      conn->Close();
      open_.fetch_sub(1);
    });
  }
}

void HTTPServer::serve(base::net::TCPConn& conn) {
  const auto start = Clock::now();
  const auto cutAt = start + limits_.connection_limit;
  // The head may not outlast the whole connection, so the earlier deadline wins.
  const auto headBy = std::min(cutAt, start + limits_.head_limit);
  std::string data;
  std::vector<uint8_t> buf(4096);
  size_t headEnd = std::string::npos;
  // The head: bounded in time, size and line count.
  while (headEnd == std::string::npos) {
    if (pastStopGrace() || Clock::now() >= headBy) return;
    // The idle limit applies only until the first byte arrives; after that the head limit governs.
    if (data.empty() && Clock::now() >= start + limits_.idle_limit) return;
    auto n = conn.Read(buf, kReadSlice);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      return;
    }
    // The four-byte end mark may be split between reads, so the search steps back over the last
    // three old bytes.
    const size_t scanFrom = data.size() >= 3 ? data.size() - 3 : 0;
    data.append(reinterpret_cast<const char*>(buf.data()), *n);
    headEnd = data.find("\r\n\r\n", scanFrom);
    // A read may already carry part of the body, which must not count against the head limits.
    const size_t headBytes = headEnd == std::string::npos ? data.size() : headEnd + 4;
    if (headBytes > limits_.max_head_bytes) return;
    size_t lines = 0;
    for (size_t at = data.find("\r\n"); at < headBytes; at = data.find("\r\n", at + 2)) ++lines;
    // The request line counts towards max_header_lines: with a limit of 3, it may be followed by
    // two headers and the blank line.
    if (lines > limits_.max_header_lines + 1) return;  // +1: the blank line
  }

  httplib::Request req;
  httplib::Response res;
  // A malformed head is answered with 400, while a broken limit ends the connection without a
  // reply.
  if (!parseHead(std::string_view(data).substr(0, headEnd + 4), req)) {
    res.status = 400;
    (void)conn.Write(serialize(res), std::chrono::duration_cast<base::Duration>(1s));
    return;
  }
  size_t length = 0;
  if (auto it = req.headers.find("Content-Length"); it != req.headers.end()) {
    auto [p, ec] =
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
    // The whole value must be digits: "12a" stops early, while "-1", an empty text and a number
    // too large for size_t set an error.
    if (ec != std::errc() || p != it->second.data() + it->second.size()) return;
  }
  // Checked before the body is read, so an oversized one is never collected.
  if (length > limits_.max_body) return;
  req.body = data.substr(headEnd + 4);
  while (req.body.size() < length) {
    if (pastStopGrace() || Clock::now() >= cutAt) return;
    auto n = conn.Read(buf, kReadSlice);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      return;
    }
    req.body.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  // Bytes past the declared length are dropped, as this connection serves no second request.
  req.body.resize(length);

  handler_(req, res);
  // The handler's run time counts against the connection limit, and a response that comes too late
  // is not sent.
  const auto left = cutAt - Clock::now();
  if (left <= Clock::duration::zero() || pastStopGrace()) return;
  (void)conn.Write(serialize(res), std::chrono::duration_cast<base::Duration>(left));
}

}  // namespace tavix::cliauth
