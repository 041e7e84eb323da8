// Error values with a text chain and optional typed payloads.
//
// Functions that can fail return base::Result<T> (std::expected<T, Error>). Wrap() prefixes a
// short context ("resolve server: <cause>"). A typed payload attached with Error::Typed() is
// found again with As<T>() through any number of wraps; sentinel errors are compared with Is().
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace tavix::base {

class Error {
 public:
  Error() : Error(std::string()) {}
  explicit Error(std::string message);

  // An error that carries a value callers can inspect with As<T>().
  template <class T>
  static Error Typed(std::string message, T payload) {
    Error e(std::move(message));
    e.payload_ = std::make_shared<const T>(std::move(payload));
    e.payloadType_ = typeid(T);
    return e;
  }

  // The whole text, context first: "a: b: cause".
  const std::string& Message() const { return message_; }
  const char* what() const { return message_.c_str(); }

  // The wrapped error, or nullptr for a root error.
  const Error* Cause() const { return cause_.get(); }

  // The first payload of type T found on this error or any error it wraps.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->payload_ && e->payloadType_ == typeid(T)) {
        return static_cast<const T*>(e->payload_.get());
      }
    }
    return nullptr;
  }

  // True when `target` (usually a sentinel such as ErrClosed) is this error or one it wraps.
  // Copies of one error share its identity; a new Error with the same text does not.
  bool Is(const Error& target) const;

  friend Error Wrap(std::string_view context, Error cause);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const void> payload_;
  std::type_index payloadType_ = typeid(void);
  std::shared_ptr<const int> identity_;
};

// "context: cause".
Error Wrap(std::string_view context, Error cause);

// The C library's text for the errno value `err`, its first letter lower-cased the way the
// program's error texts read ("permission denied"). Safe on any thread.
std::string ErrnoReason(int err);

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Wraps the error of a failed result: `return Fail(Wrap("dial", r.error()))` shortened.
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& cause) {
  return std::unexpected<Error>(Wrap(context, cause));
}

}  // namespace tavix::base
