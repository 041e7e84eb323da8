// Reading the header block of one RTSP message (request or response) from a ConnReader: lines up
// to the empty line, each bounded, their number bounded.
//
// Names are lower case and values trimmed; a line without a name or without a colon is skipped.
// A pure function over the reader, which belongs to the connection's reading task.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "rtsp/conn_reader.h"

namespace tavix::rtsp {

using Headers = std::map<std::string, std::string>;

// What a header met twice leaves in Headers. A client keeps every challenge and session a server
// sent (each reader picks the one it needs); a server answering one request keeps the last.
enum class RepeatedHeader {
  kJoin,  // the values joined by LF, in the order received
  kLast,  // the last value
};

struct HeaderBlockOptions {
  size_t maxLine = 8 * 1024;
  size_t maxHeaders = 64;
  RepeatedHeader repeated = RepeatedHeader::kJoin;
  // Called for each header as it is read (name lower case, value trimmed); an error ends the
  // read with that error. May be empty.
  std::function<base::Status(std::string_view name, std::string_view value)> onHeader;
};

// "more than the allowed number of RTSP headers": the sentinel for a block with more than
// maxHeaders lines, which each caller words in its own way.
const base::Error& ErrTooManyHeaders();

// Reads header lines into `out` up to and including the empty line. Errors: the reader's (for
// instance ErrLineTooLong), ErrTooManyHeaders, and those of onHeader.
base::Status ReadHeaderBlock(ConnReader& r, base::Clock::time_point deadline,
                             const HeaderBlockOptions& options, Headers& out);

// `s` without its trailing CR and LF characters.
std::string_view TrimLineEnd(std::string_view s);

}  // namespace tavix::rtsp
