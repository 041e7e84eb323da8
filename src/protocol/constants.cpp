/*
 * Maps a refusal reason byte to a string literal, so the returned view stays valid for the whole
 * program run.
 */
#include "protocol/constants.h"

namespace tavix::protocol {

std::string_view NACKReasonText(uint8_t reason) {
  switch (reason) {
    case NACKReasonNoClient:
      return "client not connected";
    case NACKReasonPortExhausted:
      return "server ports exhausted";
    case NACKReasonDuplicate:
      return "duplicate request";
    default:
      return "unknown";
  }
}

}  // namespace tavix::protocol
