// What the session tests share: a hand-pumped stand-in for the GUI thread, a temporary
// configuration with stored tokens, the test relay and the fake control server answering
// connection-info with the relay's address.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cliconfig/support_test.h"
#include "cliconfig/tokens.h"
#include "fixtures/fake_control_server.h"
#include "fixtures/relay/relay.h"

namespace tavix::appcore::testing {

// Posts are queued; the test thread runs them in Pump*, as the GUI thread would.
class UIQueue {
 public:
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    q_.push_back(std::move(fn));
    cv_.notify_all();
  }
  size_t Pending() {
    std::lock_guard lock(mu_);
    return q_.size();
  }
  // Runs queued posts until `pred` holds (checked between posts) or `timeout` passes.
  bool PumpUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (pred()) return true;
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        if (q_.empty()) {
          if (std::chrono::steady_clock::now() >= deadline) return pred();
          cv_.wait_for(lock, std::chrono::milliseconds(10));
          continue;
        }
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
    }
  }
  void PumpFor(std::chrono::milliseconds d) {
    PumpUntil([] { return false; }, d);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

inline constexpr uint32_t kSessionID = 0x1a2b3c4d;
inline const std::string kAPIKeyHex = "00112233445566778899aabbccddeeff";

// A temporary configuration directory with tokens in credentials.json, the test relay for the
// session above and the fake control server sending the relay's address for "dep-1".
class SessionWorld {
 public:
  SessionWorld() {
    env_.Set("TAVIX_CONFIG_DIR", dir_.path().c_str());
    env_.Set("TAVIX_NO_KEYRING", "1");
    // Records a run buffers stay in this world, never in the user's own outbox.
    env_.Set("TAVIX_SENSOR_OUTBOX", (dir_.path() / "sensor-outbox.db").c_str());
    cliconfig::Tokens t;
    t.AccessToken = testfixtures::FakeControlServer::kAccessToken;
    t.UserID = "user-1";
    (void)cliconfig::SaveTokens(t);
    tavix::testing::Relay::Options opts;
    opts.session_id = kSessionID;
    opts.api_key =
        std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
    relay_ = std::move(*tavix::testing::Relay::Start(opts));
    AnswerConnectionInfo(relay_->Address(), "0x1a2b3c4d");
  }

  void AnswerConnectionInfo(const std::string& relayAddr, const std::string& sessionHex) {
    nlohmann::json body{
        {"server_address", relayAddr}, {"session_id_hex", sessionHex}, {"api_key_hex", kAPIKeyHex}};
    server_.Override("/api/deployments/dep-1/connection-info", {200, body.dump()});
  }

  tavix::testing::Relay& relay() { return *relay_; }
  testfixtures::FakeControlServer& server() { return server_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  cliconfig::testing::TempDir dir_;
  cliconfig::testing::ScopedEnv env_;
  testfixtures::FakeControlServer server_;
  std::unique_ptr<tavix::testing::Relay> relay_;
};

}  // namespace tavix::appcore::testing
