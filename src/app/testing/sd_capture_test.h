// What the SD import card's tests feed it: a capture file's bytes, and the long refusal a
// control server may give its upload.
#pragma once

#include <string>

#include "sensormesh/sd_record.h"

namespace tavix::app::testing {

// `records` whole records the card decodes, one per epoch second.
inline std::string sdCaptureBytes(size_t records) {
  std::string raw(records * sensormesh::SDRecordSize, '\0');
  for (size_t i = 0; i < records; ++i) {
    raw[i * sensormesh::SDRecordSize] = 2;
    raw[i * sensormesh::SDRecordSize + 1] = static_cast<char>(i);  // epoch
  }
  return raw;
}

// A refusal of words, `n` characters long, ending inside a word.
inline std::string longRefusal(size_t n) {
  std::string reason;
  while (reason.size() < n) reason += "the storage tier refused this capture ";
  reason.resize(n);
  return reason;
}

}  // namespace tavix::app::testing
