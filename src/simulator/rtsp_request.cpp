/*
 * Reads a request in wire order: request line, header block, then as many body bytes as were
 * announced, which leaves the reader at the start of the next request. One deadline covers all
 * steps. A failure leaves the stream wherever reading stopped, so the caller drops the connection
 * instead of reading on. Broken limits come back with a RequestTooBig payload, other errors
 * without one.
 */
#include "simulator/rtsp_request.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/net.h"
#include "base/text.h"
#include "rtsp/header_block.h"

namespace tavix::simulator {
namespace {

namespace ascii = base::ascii;

// The payload is how the server tells a request it should answer with a status from a plain read
// failure.
base::Error tooBig(std::string message, std::string status) {
  return base::Error::Typed(std::move(message), RequestTooBig{std::move(status)});
}

// A read error, with an over-long line turned into a rejection.
base::Error lineError(const base::Error& err) {
  if (err.Is(rtsp::ErrLineTooLong())) return tooBig(err.Message(), "400 Bad Request");
  return err;
}

}  // namespace

base::Result<rtspRequest> readRTSPRequest(rtsp::ConnReader& r, const RequestLimits& limits,
                                          base::Clock::time_point deadline) {
  auto first = r.ReadLine(limits.maxLine, deadline);
  if (!first) return base::Fail(lineError(first.error()));
  const std::string_view line = rtsp::TrimLineEnd(*first);
  std::vector<std::string_view> parts;
  std::string_view rest = line;
  // Each part needs a space after it: "OPTIONS u RTSP/1.0" yields OPTIONS and u, but "OPTIONS u"
  // yields just OPTIONS and is malformed.
  while (parts.size() < 2) {
    const size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) break;
    parts.push_back(rest.substr(0, sp));
    rest.remove_prefix(sp + 1);
  }
  if (parts.size() < 2) {
    return base::Fail(fmt::format("malformed request line: {}", base::Quote(line)));
  }
  rtspRequest req;
  req.method = parts[0];
  req.url = parts[1];

  size_t contentLength = 0;
  const rtsp::HeaderBlockOptions block{
      .maxLine = limits.maxLine,
      .maxHeaders = limits.maxHeaders,
      .repeated = rtsp::RepeatedHeader::kLast,
      // A body over the limit is refused before any more of the request is read.
      .onHeader = [&](std::string_view name, std::string_view value) -> base::Status {
        if (name != "content-length") return {};
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // On overflow from_chars leaves n at 0, so the error code has to be tested as well; the
        // message quotes the header text for the same reason.
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && n > limits.maxBody)) {
          return base::Fail(
              tooBig(fmt::format("body of {} bytes is over the limit of {}", value, limits.maxBody),
                     "413 Request Entity Too Large"));
        }
        // Assigned on every occurrence, so a repeated header follows the same last-one-wins rule
        // as the map. A value with no leading digits counts as no body.
        contentLength = ec == std::errc() ? static_cast<size_t>(n) : 0;
        return {};
      }};
  if (auto st = rtsp::ReadHeaderBlock(r, deadline, block, req.headers); !st) {
    if (st.error().Is(rtsp::ErrTooManyHeaders())) {
      return base::Fail(
          tooBig(fmt::format("more than {} headers", limits.maxHeaders), "400 Bad Request"));
    }
    return base::Fail(lineError(st.error()));
  }
  if (auto it = req.headers.find("cseq"); it != req.headers.end()) req.cseq = it->second;
  // Nothing in this server uses a body, but it must not be read as the next request.
  std::vector<uint8_t> body(contentLength);
  // The buffer is at most maxBody bytes, as onHeader has refused anything larger.
  if (auto st = r.ReadFull(body, deadline); !st) return base::Fail(st.error());
  return req;
}

std::optional<uint16_t> parseClientRTPPort(std::string_view transport) {
  // Owns the lower-cased text that the views below point into, and makes every search ignore case.
  const std::string t = ascii::toLower(transport);
  if (t.find("interleaved") != std::string::npos || t.find("/tcp") != std::string::npos) {
    return std::nullopt;
  }
  const size_t at = t.find("client_port=");
  if (at == std::string::npos) return std::nullopt;
  // 12 is the length of "client_port=".
  const std::string_view after = std::string_view(t).substr(at + 12);
  const size_t stop = after.find_first_of("-;");
  if (stop == std::string_view::npos) return std::nullopt;
  const std::string_view num = after.substr(0, stop);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), port);
  // "-1" leaves an empty number and fails; 65536 parses but must be refused before the cast, which
  // would wrap it to 0.
  if (ec != std::errc() || end == num.data() || port < 1 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace tavix::simulator
