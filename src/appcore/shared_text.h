// A text written on one thread and read on others without a lock.
//
// Assignment publishes a new immutable copy through an atomic pointer; a read takes a snapshot,
// so a reader never sees a half-written text. The relay state is one: the UI thread changes it,
// the mesh link task reads it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace tavix::appcore {

class sharedText {
 public:
  sharedText() : value_(std::make_shared<const std::string>()) {}
  explicit sharedText(std::string s) : value_(std::make_shared<const std::string>(std::move(s))) {}
  sharedText(const sharedText&) = delete;
  sharedText& operator=(const sharedText&) = delete;

  sharedText& operator=(std::string s) {
    value_.store(std::make_shared<const std::string>(std::move(s)));
    return *this;
  }
  sharedText& operator=(const char* s) { return *this = std::string(s); }

  // A snapshot of the current text. Any thread.
  std::string get() const { return *value_.load(); }
  operator std::string() const { return get(); }  // NOLINT: reads like the plain text it stands for

  friend bool operator==(const sharedText& a, std::string_view b) { return *a.value_.load() == b; }

 private:
  std::atomic<std::shared_ptr<const std::string>> value_;
};

}  // namespace tavix::appcore
