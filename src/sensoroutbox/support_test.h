// Helpers shared by the module's tests: a wall clock the test moves and byte views of texts,
// beside the fixtures' temporary folder and bounded wait.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "sensoroutbox/outbox.h"

namespace tavix::sensoroutbox::testsupport {

using tavix::testing::TempDir;
using tavix::testing::WaitUntil;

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

}  // namespace tavix::sensoroutbox::testsupport
