// Structured log entries of the store-and-forward: a level, a message and key=value attributes
// in the order given, written as one line through the process logger:
//   WARN sensor forward failed (buffered for replay) id=01J... kind=observation err="..."
// A value that is empty or holds spaces, quotes, '=' or control characters is quoted. Any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tavix::sensoroutbox {

enum class Level { Info, Warn, Error };

struct Attr {
  std::string_view key;
  std::string value;
};

void LogEntry(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});

}  // namespace tavix::sensoroutbox
