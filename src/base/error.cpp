/*
 * Builds errors and links them into cause chains: Wrap puts the context before the cause's text
 * and keeps the cause, and Is follows those links.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace tavix::base {

Error::Error(std::string message)
    : message_(std::move(message)), identity_(std::make_shared<const int>(0)) {}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // Compares addresses, since the pointed-to value is 0 in every error.
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

Error Wrap(std::string_view context, Error cause) {
  Error e(fmt::format("{}: {}", context, cause.Message()));
  // Moved only after its text was read above.
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string ErrnoReason(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be `buf`.
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace tavix::base
