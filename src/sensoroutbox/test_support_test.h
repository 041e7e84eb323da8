// Helpers shared by the module's tests: a temporary folder, a wall clock the test moves, and
// byte views of texts.
#pragma once

#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sensoroutbox/outbox.h"

namespace tavix::sensoroutbox::testsupport {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "outbox-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts at a fixed instant and moves only when told.
class FakeWallClock {
 public:
  static constexpr int64_t kStartNs = 1'750'000'000'000'000'000;
  std::chrono::system_clock::time_point Now() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ns_.load())));
  }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  WallClock Fn() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<int64_t> ns_{kStartNs};
};

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::vector<std::string> IDs(const std::vector<ReplayRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID);
  return out;
}

// Polls `cond` every 5 ms for up to `timeout`.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace tavix::sensoroutbox::testsupport
