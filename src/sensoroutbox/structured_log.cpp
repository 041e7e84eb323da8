/*
 * Builds one text line from level, message and attributes and hands it to clilog in a single Print
 * call.
 */
#include "sensoroutbox/structured_log.h"

#include "base/text.h"
#include "clilog/clilog.h"

namespace tavix::sensoroutbox {
namespace {

std::string_view levelText(Level level) {
  switch (level) {
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  // Unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the
  // test against ' ' and force quotes.
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

void LogEntry(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  std::string line(levelText(level));
  line += ' ';
  line += message;
  for (const Attr& a : attrs) {
    line += ' ';
    line += a.key;
    line += '=';
    line += needsQuotes(a.value) ? base::Quote(a.value) : base::EscapeControl(a.value);
  }
  clilog::Print(line);
}

}  // namespace tavix::sensoroutbox
