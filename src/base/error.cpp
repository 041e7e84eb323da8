#include "base/error.h"

namespace tavix::base {

Error::Error(std::string message)
    : message_(std::move(message)), identity_(std::make_shared<const int>(0)) {}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

Error Wrap(std::string_view context, Error cause) {
  Error e(fmt::format("{}: {}", context, cause.Message()));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace tavix::base
