// Percent-decoding of URL parts and form fields ("%41" is "A"), the one decoder of the program.
// Two ways to meet a "%" that starts no valid escape: the lenient decoder keeps it as written
// (for text that older versions stored unescaped, and for what a browser sends), the strict one
// refuses the whole text. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::base {

// The escapes a strict decode accepts.
enum class PercentEscapes {
  kAny,
  // As in a URL's host: only "%25" and escapes of bytes outside ASCII (zone identifiers and
  // international names); any other escape is refused.
  kHost,
};

// Strict: fails with `invalid URL escape "<the % and the two bytes after it>"` at the first "%"
// not followed by two hex digits, or not allowed by `allowed`.
Result<std::string> PercentDecode(std::string_view text,
                                  PercentEscapes allowed = PercentEscapes::kAny);

// Lenient: never fails; a "%" that starts no valid escape stays as it is. With `plusIsSpace`
// (form bodies and query strings) a "+" becomes a blank.
std::string PercentDecodeLenient(std::string_view text, bool plusIsSpace = false);

}  // namespace tavix::base
