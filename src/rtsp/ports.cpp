#include "rtsp/ports.h"

#include <fmt/format.h>

#include "base/ascii.h"

namespace tavix::rtsp {

namespace {

std::optional<uint16_t> extractPort(std::string_view line, std::string_view prefix) {
  const std::string lower = base::ascii::toLower(line);
  const size_t at = lower.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(line).substr(at + prefix.size());
  rest = rest.substr(0, rest.find_first_of("\n\r ,-;"));
  if (rest.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : rest) {
    if (!base::ascii::isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

std::optional<uint16_t> ExtractClientPort(std::string_view line) {
  return extractPort(line, clientPortLiteral);
}

std::optional<uint16_t> ExtractServerPort(std::string_view line) {
  return extractPort(line, "server_port=");
}

std::optional<std::string> RewriteClientPort(std::string_view buf, uint16_t oldRTP,
                                             uint16_t newRTP) {
  const std::string lower = base::ascii::toLower(buf);
  if (lower.find(clientPortLiteral) == std::string::npos) return std::nullopt;

  const std::string rangeOld =
      fmt::format("{}{}-{}", clientPortLiteral, oldRTP, static_cast<uint16_t>(oldRTP + 1));
  const std::string rangeNew =
      fmt::format("{}{}-{}", clientPortLiteral, newRTP, static_cast<uint16_t>(newRTP + 1));
  const std::string singleOld = fmt::format("{}{}", clientPortLiteral, oldRTP);
  const std::string singleNew = fmt::format("{}{}", clientPortLiteral, newRTP);

  std::string out;
  out.reserve(buf.size() + 8);
  bool changed = false;
  size_t pos = 0;
  for (;;) {
    const size_t at = lower.find(clientPortLiteral, pos);
    if (at == std::string::npos) break;
    out.append(buf.substr(pos, at - pos));
    const std::string_view here = std::string_view(lower).substr(at);
    if (here.starts_with(rangeOld)) {
      out.append(rangeNew);
      pos = at + rangeOld.size();
      changed = true;
    } else if (here.starts_with(singleOld) &&
               (here.size() == singleOld.size() || !base::ascii::isDigit(here[singleOld.size()]))) {
      out.append(singleNew);
      pos = at + singleOld.size();
      changed = true;
    } else {
      out.append(buf.substr(at, clientPortLiteral.size()));
      pos = at + clientPortLiteral.size();
    }
  }
  if (!changed) return std::nullopt;
  out.append(buf.substr(pos));
  return out;
}

}  // namespace tavix::rtsp
