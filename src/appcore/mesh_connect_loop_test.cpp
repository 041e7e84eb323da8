#include "appcore/mesh_connect_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "appcore/mesh_conn_state.h"
#include "base/task_group.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;

// Records what the loop asked for; each link blocks until its stop ends.
struct FakeGateway {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;  // "scan", "usb <port>", "ble <name>", "forward"
  std::vector<std::string> sources;
  sensormesh::GatewayScan next{sensormesh::ScanNoPorts, "", std::nullopt};

  void record(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
    cv.notify_all();
  }
  size_t count(const std::string& s) {
    std::lock_guard lock(mu);
    return std::count(calls.begin(), calls.end(), s);
  }
  bool waitCount(const std::string& s, size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s,
                       [&] { return std::count(calls.begin(), calls.end(), s) >= long(n); });
  }
  void setNext(sensormesh::GatewayScan s) {
    std::lock_guard lock(mu);
    next = std::move(s);
  }

  MeshConnectDeps deps(std::shared_ptr<sensormesh::Model> model) {
    MeshConnectDeps d;
    d.scan = [this] {
      record("scan");
      std::lock_guard lock(mu);
      return next;
    };
    d.runSerial = [this](const std::string& port, auto, auto&, const base::Context& stop) {
      record("usb " + port);
      stop.SleepFor(1h);
      return base::Error("port closed");
    };
    d.runBLE = [this](const sensormesh::GatewayPeer& p, auto, auto&, const base::Context& stop) {
      record("ble " + p.Name);
      stop.SleepFor(1h);
      return base::Status{};
    };
    d.startForward = [this] { record("forward"); };
    d.refresh = [this, model] {
      std::lock_guard lock(mu);
      auto s = model->SourceStr();
      if (sources.empty() || sources.back() != s) sources.push_back(s);
    };
    return d;
  }
};

class MeshConnectLoopTest : public ::testing::Test {
 protected:
  void start() {
    deps_ = gw_.deps(model_);
    tasks_.Go([this](const base::Context& ctx) {
      runMeshConnectLoop(ctx, state_, model_, deps_, {5ms, 20ms, 20ms});
    });
  }
  bool waitState(const std::string& want) {
    for (int i = 0; i < 1000; ++i) {
      if (meshConnName(meshConnState(readMeshConn(state_, model_.get(), link_)).state) == want) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  MeshLinkState state_;
  sensormesh::CompanionLink link_;
  std::shared_ptr<sensormesh::Model> model_ = sensormesh::NewModel();
  FakeGateway gw_;
  MeshConnectDeps deps_;
  base::TaskGroup tasks_;  // last: joined first
};

TEST_F(MeshConnectLoopTest, FailedScansAreKeptAndRetriedThenTheFoundPortLinks) {
  gw_.setNext({sensormesh::ScanPermissionDenied, "/dev/ttyACM0", std::nullopt});
  start();
  ASSERT_TRUE(gw_.waitCount("scan", 2));
  ASSERT_TRUE(waitState("blocked"));
  EXPECT_EQ(gw_.count("forward"), 0u);  // nothing to forward before a link

  gw_.setNext({sensormesh::ScanFound, "/dev/ttyACM0", std::nullopt});
  ASSERT_TRUE(gw_.waitCount("usb /dev/ttyACM0", 1));
  EXPECT_EQ(gw_.count("forward"), 1u);
  EXPECT_EQ(state_.scan.load(), nullptr);
  EXPECT_TRUE(waitState("connected"));

  // The link ends (as a switch of transport or a pause would end it); the loop scans again.
  dropMeshLink(state_);
  ASSERT_TRUE(gw_.waitCount("usb /dev/ttyACM0", 2));
  std::lock_guard lock(gw_.mu);
  EXPECT_NE(std::find(gw_.sources.begin(), gw_.sources.end(), kMeshSrcUSBEnded), gw_.sources.end());
}

TEST_F(MeshConnectLoopTest, PauseEndsTheLinkAndHoldsTheLoop) {
  gw_.setNext({sensormesh::ScanFound, "/dev/ttyUSB0", std::nullopt});
  start();
  ASSERT_TRUE(gw_.waitCount("usb /dev/ttyUSB0", 1));
  bool forwardStopped = false;
  meshDisconnect(state_, model_.get(), [&] { forwardStopped = true; });
  EXPECT_TRUE(forwardStopped);
  // The user's own Disconnect reads as such, though the link was auto-connected and no switch or
  // button had been touched before.
  ASSERT_TRUE(waitState("disconnected"));
  EXPECT_EQ(model_->SourceStr(), kMeshSrcPaused);
  std::this_thread::sleep_for(100ms);  // several idle turns
  EXPECT_EQ(gw_.count("scan"), 1u);

  meshReconnect(state_, model_.get());
  EXPECT_TRUE(gw_.waitCount("usb /dev/ttyUSB0", 2));
  // A Reconnect while the link runs (pressed on a card drawn before the link came up) leaves the
  // link's own source text: it must not read as searching for as long as the link lives.
  meshReconnect(state_, model_.get());
  EXPECT_EQ(model_->SourceStr(), "gateway /dev/ttyUSB0");
  meshDisconnect(state_, model_.get(), nullptr);
  EXPECT_TRUE(waitState("disconnected"));
}

TEST_F(MeshConnectLoopTest, BluetoothWaitsForAPeerThenLinksFromItsOwnStart) {
  selectBLETransport(state_);
  state_.lastFrame = 1;  // a frame of an earlier link, long ago
  start();
  ASSERT_TRUE(waitState("ble_pending"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gw_.count("scan"), 0u);  // Bluetooth chosen: no USB scan meanwhile

  pickBLEPeer(state_, {"", -60, "0123456789AB", "AA:BB"});
  ASSERT_TRUE(gw_.waitCount("ble ", 1));
  EXPECT_EQ(model_->SourceStr(), "gateway BLE gateway 01234567");
  EXPECT_EQ(gw_.count("forward"), 1u);
  // Silence is counted from this link's start, not from the old frame.
  EXPECT_EQ(meshConnName(meshConnState(readMeshConn(state_, model_.get(), link_)).state),
            "connected");

  selectUSBTransport(state_, model_.get());
  EXPECT_TRUE(gw_.waitCount("scan", 1));
}

}  // namespace
}  // namespace tavix::appcore
