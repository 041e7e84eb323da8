#include "rtsp/response.h"

#include <charconv>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace tavix::rtsp {
namespace {

// A decimal integer with an optional sign, the whole text.
std::optional<long long> parseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The decimal integer the text begins with, if any.
std::optional<long long> leadingInt(std::string_view s) {
  size_t n = 0;
  if (n < s.size() && (s[n] == '+' || s[n] == '-')) ++n;
  const size_t digits = n;
  while (n < s.size() && base::ascii::isDigit(s[n])) ++n;
  if (n == digits) return std::nullopt;
  if (n - digits > 18) return s[0] == '-' ? -1 : (1LL << 62);  // beyond any limit
  return parseInt(s.substr(0, n));
}

}  // namespace

std::string Response::Get(const std::string& key) const {
  auto it = Headers.find(key);
  return it == Headers.end() ? std::string() : it->second;
}

base::Result<Response> ReadResponse(ConnReader& r, base::Clock::time_point deadline,
                                    const ResponseLimits& limits) {
  auto status = r.ReadLine(limits.maxLine, deadline);
  if (!status) return base::FailWrap("read status", status.error());
  std::vector<std::string_view> fields;
  {
    std::string_view rest = *status;
    while (true) {
      while (!rest.empty() && base::IsSpace(rest.front())) rest.remove_prefix(1);
      if (rest.empty()) break;
      size_t n = 0;
      while (n < rest.size() && !base::IsSpace(rest[n])) ++n;
      fields.push_back(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  if (fields.size() < 2) {
    return base::Fail(
        fmt::format("malformed RTSP status line: {}", base::Quote(base::TrimSpace(*status))));
  }
  Response resp;
  resp.StatusLine = TrimLineEnd(*status);
  auto code = parseInt(fields[1]);
  if (!code || *code < INT32_MIN || *code > INT32_MAX) {
    return base::Fail(fmt::format("malformed RTSP status code {}: parsing {}: invalid syntax",
                                  base::Quote(fields[1]), base::Quote(fields[1])));
  }
  resp.Status = static_cast<int>(*code);

  long long contentLength = 0;
  const HeaderBlockOptions block{
      .maxLine = limits.maxLine,
      .maxHeaders = limits.maxHeaders,
      .repeated = RepeatedHeader::kJoin,
      .onHeader = [&contentLength](std::string_view name, std::string_view value) -> base::Status {
        if (name != "content-length") return {};
        if (auto n = leadingInt(value)) contentLength = *n;
        return {};
      }};
  if (auto st = ReadHeaderBlock(r, deadline, block, resp.Headers); !st) {
    if (st.error().Is(ErrTooManyHeaders())) {
      return base::Fail(fmt::format("read header: more than {} RTSP headers", limits.maxHeaders));
    }
    return base::FailWrap("read header", st.error());
  }
  if (contentLength > 0) {
    if (static_cast<unsigned long long>(contentLength) > limits.maxBody) {
      return base::Fail(fmt::format("read body: RTSP body of {} bytes is over the limit of {}",
                                    contentLength, limits.maxBody));
    }
    resp.Body.resize(static_cast<size_t>(contentLength));
    if (auto st = r.ReadFull(
            std::span(reinterpret_cast<uint8_t*>(resp.Body.data()), resp.Body.size()), deadline);
        !st) {
      return base::FailWrap("read body", st.error());
    }
    std::string_view body = resp.Body;
    while (!body.empty()) {
      const size_t lf = body.find('\n');
      const std::string_view line = base::TrimSpace(body.substr(0, lf));
      body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
      if (line.starts_with("a=control:") && line.substr(10) != "*") {
        resp.Control = line.substr(10);
        break;
      }
    }
  }
  return resp;
}

std::optional<ServerPorts> ParseServerPorts(std::string_view transport) {
  while (true) {
    const size_t semi = transport.find(';');
    const std::string_view part = base::TrimSpace(transport.substr(0, semi));
    if (part.starts_with("server_port=")) {
      std::string_view rest = part.substr(12);
      ServerPorts p;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), p.lo);
      if (ec != std::errc()) return std::nullopt;
      rest.remove_prefix(static_cast<size_t>(end - rest.data()));
      if (rest.starts_with("-")) {
        rest.remove_prefix(1);
        if (std::from_chars(rest.data(), rest.data() + rest.size(), p.hi).ec != std::errc()) {
          p.hi = 0;
        }
      }
      return p;
    }
    if (semi == std::string_view::npos) return std::nullopt;
    transport.remove_prefix(semi + 1);
  }
}

std::string SDPEncodingName(std::string_view sdp) {
  while (!sdp.empty()) {
    const size_t lf = sdp.find('\n');
    const std::string_view line = base::TrimSpace(sdp.substr(0, lf));
    sdp = lf == std::string_view::npos ? std::string_view() : sdp.substr(lf + 1);
    if (!line.starts_with("a=rtpmap:")) continue;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return "";
    const std::string_view enc = line.substr(space + 1);
    return std::string(enc.substr(0, enc.find('/')));
  }
  return "";
}

}  // namespace tavix::rtsp
