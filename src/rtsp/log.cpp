#include "rtsp/log.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/redact.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "rtsp/detect.h"

namespace tavix::rtsp {

namespace {

std::vector<std::string_view> split(std::string_view s, std::string_view sep, size_t max = 0) {
  std::vector<std::string_view> out;
  while (max == 0 || out.size() + 1 < max) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  out.push_back(s);
  return out;
}

// A decimal integer with an optional sign, as a header value may carry it.
std::optional<int64_t> parseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Peer text reaches the console: passwords masked, control bytes escaped so that a crafted
// request cannot forge or garble log lines.
void logLine(const std::string& line) {
  clilog::Print(base::EscapeControl(MaskURLPasswords(line)));
}

void logTransports(const std::vector<std::string_view>& lines, std::string_view direction) {
  constexpr std::string_view key = "transport:";
  for (std::string_view l : lines) {
    if (!base::ascii::hasPrefixFold(l, key)) continue;
    logLine(
        fmt::format("[RTSP] {} Transport: {}", direction, base::TrimSpace(l.substr(key.size()))));
  }
}

}  // namespace

std::string MaskURLPasswords(std::string_view text) { return base::MaskURLPasswords(text); }

void LogRTSP(std::string_view data, std::string_view direction) {
  if (data.empty()) return;
  const auto lines = split(data, "\r\n");
  const std::string_view first = base::TrimSpace(lines.front());
  if (first.empty()) return;

  if (!RequestMethod(first).empty()) {
    const auto fields = split(first, " ", 3);
    if (fields.size() >= 2) {
      logLine(fmt::format("[RTSP] {} {} {}", direction, fields[0], fields[1]));
    }
    logTransports(lines, direction);
    return;
  }
  if (!first.starts_with("RTSP/")) return;

  const auto fields = split(first, " ", 3);
  const std::string_view code = fields.size() > 1 ? fields[1] : std::string_view();
  const std::string_view text = fields.size() > 2 ? fields[2] : std::string_view();
  bool sdp = false;
  int64_t contentLength = 0;
  for (std::string_view l : lines) {
    const std::string lower = base::ascii::toLower(l);
    if (lower.starts_with("content-type:") && lower.find("application/sdp") != std::string::npos) {
      sdp = true;
    } else if (lower.starts_with("content-length:")) {
      if (auto n = parseDecimal(base::TrimSpace(l.substr(l.find(':') + 1)))) contentLength = *n;
    }
  }
  std::string suffix;
  if (sdp) {
    suffix = contentLength > 0 ? fmt::format(" (SDP, {} bytes)", contentLength) : " (SDP)";
  }
  logLine(fmt::format("[RTSP] {} {} {}{}", direction, code, text, suffix));
  logTransports(lines, direction);
}

}  // namespace tavix::rtsp
