// The simulated drone against real loopback sockets: a test socket plays the telemetry
// destination, another one a ground station sending commands.
#include "simulator/drone.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "clilog/clilog.h"
#include "fixtures/wait.h"
#include "mavlink/frame.h"
#include "mavlink/ids.h"
#include "simulator/drone_messages.h"
#include "simulator/mavlink_frames.h"

namespace tavix::simulator {

// Reaches conn_ so that a test can end Run through a read failure instead of a cancelled context.
// It is declared outside the unnamed namespace, which gives it a name that a declaration in a
// header can refer to.
class DroneEndpointTestPeer {
 public:
  // Fails the command loop's read while the context is still live.
  static void CloseSocket(DroneEndpoint& d) { d.conn_->Close(); }
};

namespace {

using namespace std::chrono_literals;
using base::net::UDPSocket;

// One parsed frame that owns its payload bytes, so it can outlive the receive buffer.
struct Received {
  uint32_t msgid;
  uint8_t seq;
  std::vector<uint8_t> payload;
};

// Port 0 lets the system pick a free port, so tests do not compete for fixed ones. The 1 MiB
// receive buffer (1 << 20 bytes) gives frames room to queue while a test is not reading; a full
// UDP buffer drops datagrams, which the sequence test would see as a gap.
std::unique_ptr<UDPSocket> bindLocal() {
  auto s = UDPSocket::Bind("127.0.0.1:0");
  EXPECT_TRUE(s.has_value());
  (*s)->SetReadBuffer(1 << 20);
  return std::move(*s);
}

// Gives nullopt both when nothing arrives in time and when the datagram does not parse, so a
// has_value check in a test covers both.
std::optional<Received> recvFrame(UDPSocket& s, base::Duration timeout = 5s) {
  std::vector<uint8_t> buf(2048);
  auto n = s.Recv(buf, timeout);
  if (!n) return std::nullopt;
  auto msg = mavlink::Parse(std::span<const uint8_t>(buf).first(*n));
  if (!msg) return std::nullopt;
  // The payload is copied, so the result does not depend on buf, which ends with this call.
  return Received{msg->MsgID, msg->Seq, {msg->Payload.begin(), msg->Payload.end()}};
}

// Frames until `pred` holds for one, within a generous bound; nullopt when it never did.
template <class Pred>
std::optional<Received> recvUntil(UDPSocket& s, Pred pred, base::Duration bound = 10s) {
  // The deadline is tested only between receives of up to 1 s each, so the wait can run about 1 s
  // past the bound. Frames that do not match are consumed and lost to later calls.
  const auto end = base::Clock::now() + bound;
  while (base::Clock::now() < end) {
    auto f = recvFrame(s, 1s);
    if (f && pred(*f)) return f;
  }
  return std::nullopt;
}

// A drone on 127.0.0.1:0 sending to `telemetry`, running on its own thread until destroyed.
class RunningDrone {
 public:
  RunningDrone(const UDPSocket& telemetry, DroneConfig cfg = DefaultDroneConfig()) {
    DroneEndpoint::Options opts;
    // The console callback runs while the test thread may be reading the lines, so both sides take
    // mu_.
    opts.console = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    // Listen is called here rather than on the thread, so Addr() is usable as soon as the
    // constructor returns, even before Run has started.
    auto ep = DroneEndpoint::Listen(base::Context::Background(), "127.0.0.1:0",
                                    telemetry.LocalAddr().ToString(), cfg, opts);
    EXPECT_TRUE(ep.has_value()) << ep.error().Message();
    endpoint_ = std::move(*ep);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    thread_ = std::jthread([this, ctx] {
      // The result is stored before the flag: a test that has seen Done() return true can read
      // Result() without a data race.
      result_ = endpoint_->Run(ctx);
      done_.store(true);
    });
  }
  ~RunningDrone() { Stop(); }

  // Cancels the context and waits for Run to return. The destructor calls it again after an
  // explicit Stop, and the joinable check keeps that second call from joining twice.
  void Stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_.load(); }
  // Read this only after Stop() or once Done() is true; before that the drone's thread may still
  // be writing it.
  const base::Status& Result() const { return result_; }
  DroneEndpoint& Endpoint() { return *endpoint_; }
  base::net::Addr Addr() const { return endpoint_->LocalAddr(); }
  // Returns a copy taken under the lock, because the drone may append more lines while the caller
  // looks at these.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::unique_ptr<DroneEndpoint> endpoint_;
  base::CancelFunc cancel_;
  base::Status result_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::jthread thread_;  // last: joined before the rest goes
};

// Builds a COMMAND_INT that aims at a location. Latitude and longitude travel as integers in 1e-7
// degrees, so 40 becomes 400000000; the altitude is a plain float at offset 24 and the command
// number sits at offset 28.
Frame commandIntROI(double lat, double lon, float alt) {
  std::vector<uint8_t> p(35, 0);
  base::StoreLE<int32_t>(p, 16, static_cast<int32_t>(lat * 1e7));
  base::StoreLE<int32_t>(p, 20, static_cast<int32_t>(lon * 1e7));
  base::StoreLE<float>(p, 24, alt);
  base::StoreLE<uint16_t>(p, 28, mavlink::CmdDoSetROILocation);
  auto f = buildV2Frame(0, mavlink::MsgCommandInt, p, 158);
  // Byte 5 of a v2 frame is the system id, set here so that the command carries the ground
  // station's.
  f[5] = gcsSysID;
  return f;
}

// Returns void because ASSERT_TRUE needs that. A failed send is recorded and ends this helper, but
// the calling test goes on.
void sendTo(UDPSocket& from, const base::net::Addr& to, std::span<const uint8_t> data) {
  ASSERT_TRUE(from.SendTo(data, to).has_value());
}

TEST(DroneTimingsTest, Defaults) {
  EXPECT_EQ(DroneTimings{}.Heartbeat, 1s);
  EXPECT_EQ(poseInterval(10), 100ms);
  // Zero and negative rates fall back to the interval of 10 Hz instead of dividing by zero or
  // going backwards.
  EXPECT_EQ(poseInterval(0), 100ms);
  EXPECT_EQ(poseInterval(-3), 100ms);
  // One second over 3 is 333,333,333.3 ns, cut to whole nanoseconds.
  EXPECT_EQ(poseInterval(3), 333'333'333ns);
  EXPECT_EQ(poseInterval(1), 1s);
}

TEST(DroneAddrsTest, RolesDoNotCollideWithTheRelayEndpoints) {
  const DroneAddrs standalone = DefaultDroneAddrs();
  EXPECT_EQ(standalone.Listen, "127.0.0.1:14550");
  EXPECT_EQ(standalone.TelemetryDst, "127.0.0.1:14552");
  const DroneAddrs proxy = DroneAddrsForRole("proxy");
  // The proxy holds UDP 14550 on every interface and wants the drone's telemetry there.
  EXPECT_EQ(proxy.Listen, "127.0.0.1:14555");
  EXPECT_EQ(proxy.TelemetryDst, "127.0.0.1:14550");
  const DroneAddrs client = DroneAddrsForRole("client");
  EXPECT_EQ(client.Listen, standalone.Listen);
  EXPECT_EQ(client.TelemetryDst, standalone.TelemetryDst);
  EXPECT_NE(client.Listen, "127.0.0.1:14551");  // the client's own listener
}

TEST(ReactToCommandTest, SticksNudgeTheGimbalWithoutAck) {
  const DroneConfig cfg = DefaultDroneConfig();
  GimbalState g(cfg);
  int acks = 0;
  FrameSender send = [&](const FrameBuilder&) { ++acks; };
  // A full yaw stick (r = 1000) turns the target by 5 degrees. The next command's r = -500 takes
  // back half of that, 2.5, and so leaves 2.5.
  reactToCommand(BuildManualControl(0, 0, 0, 1000, 0, 1, 0), cfg, g, send);
  EXPECT_DOUBLE_EQ(g.target().first, 5);
  reactToCommand(BuildManualControl(0, 900, 900, -500, 0, 1, 0), cfg, g, send);
  EXPECT_DOUBLE_EQ(g.target().first, 2.5);  // y and z do not turn the gimbal
  // Twenty full-back commands ask for more travel than is left below the starting elevation, so
  // the target must rest on the lower stop at -90 and not run past it.
  for (int i = 0; i < 20; ++i) {
    reactToCommand(BuildManualControl(-1000, 0, 0, 0, 0, 1, 0), cfg, g, send);
  }
  EXPECT_EQ(g.target().second, -90);
  // Seven payload bytes do not reach the yaw stick: ignored.
  reactToCommand(buildV2Frame(0, 69, std::vector<uint8_t>(7, 0x7F), 243), cfg, g, send);
  // Bytes of 0x7F would read as a large deflection (0x7F7F is 32639), so an unchanged azimuth
  // shows that no partial stick value was applied.
  EXPECT_DOUBLE_EQ(g.target().first, 2.5);
  EXPECT_EQ(acks, 0);
}

// The (command, result) pairs of the COMMAND_ACKs sent through it.
struct AckLog {
  std::vector<std::pair<uint16_t, uint8_t>> acks;
  // The returned sender keeps a pointer to this log, so the log must outlive it. Each builder is
  // run with sequence number 0, since only the payload matters here: the command number in bytes 0
  // and 1, the result in byte 2.
  FrameSender sender() {
    return [this](const FrameBuilder& build) {
      const Frame frame = build(0);
      auto msg = mavlink::Parse(frame);
      ASSERT_TRUE(msg.has_value());
      ASSERT_EQ(msg->MsgID, mavlink::MsgCommandAck);
      acks.emplace_back(base::LoadLE<uint16_t>(msg->Payload, 0), msg->Payload[2]);
    };
  }
};

TEST(ReactToCommandTest, CommandsAreAcknowledged) {
  const DroneConfig cfg = DefaultDroneConfig();
  GimbalState g(cfg);
  AckLog log;
  const FrameSender send = log.sender();
  reactToCommand(BuildCommandLong(203, 0, 0, 0, 0, 0, 0, 0, 99, 99, 0, 0), cfg, g, send);
  // The command number takes bytes 28 and 29, so a 29-byte payload cuts it in half. This frame and
  // the three-byte fragment after it must produce no acknowledgement.
  reactToCommand(buildV2Frame(0, 76, std::vector<uint8_t>(29, 0), 152), cfg, g, send);
  reactToCommand(std::vector<uint8_t>{0xFD, 1, 2}, cfg, g, send);
  // 100 m north, 200 m above the drone: 63.4 degrees up, clamped by the gimbal.
  reactToCommand(commandIntROI(40 + 100 / 111194.93, -74, 350), cfg, g, send);
  using Ack = std::pair<uint16_t, uint8_t>;
  // Four inputs leave two acknowledgements. The aim that needs clamping still counts as accepted:
  // the elevation just stops at 30.
  EXPECT_EQ(log.acks, (std::vector<Ack>{{203, mavResultAccepted},
                                        {mavlink::CmdDoSetROILocation, mavResultAccepted}}));
  EXPECT_NEAR(g.target().first, 0, 1e-6);
  EXPECT_EQ(g.target().second, 30);
}

// Every float a command carries (COMMAND_LONG's seven params, COMMAND_INT's four params and z)
// is checked: NaN or an infinity in any of them is denied and leaves the gimbal where it was.
TEST(ReactToCommandTest, NonFiniteValuesAreDenied) {
  struct Case {
    uint32_t msgID;
    uint16_t command;
    // Payload offsets of the floats. COMMAND_INT leaves out 16 and 20, where latitude and
    // longitude are integers and cannot be NaN or infinite.
    std::vector<size_t> floatOffsets;
  };
  const std::vector<Case> cases = {
      {mavlink::MsgCommandInt, mavlink::CmdDoSetROILocation, {0, 4, 8, 12, 24}},
      {mavlink::MsgCommandInt, mavlink::CmdDoMountConfigure, {0, 4, 8, 12, 24}},
      {mavlink::MsgCommandLong, mavlink::CmdDoDigicamControl, {0, 4, 8, 12, 16, 20, 24}},
      {mavlink::MsgCommandLong, mavlink::CmdDoSetROILocation, {0, 4, 8, 12, 16, 20, 24}},
  };
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  const DroneConfig cfg = DefaultDroneConfig();
  for (const Case& c : cases) {
    for (size_t off : c.floatOffsets) {
      for (float v : values) {
        SCOPED_TRACE(
            fmt::format("msgid {} command {} offset {} value {}", c.msgID, c.command, off, v));
        // A ROI at (0, 0) would aim the gimbal far from where the sticks leave it.
        const bool isInt = c.msgID == mavlink::MsgCommandInt;
        std::vector<uint8_t> p(isInt ? 35 : 33, 0);
        // A good altitude goes in first and the bad value last, so that the case at offset 24
        // overwrites it. The last float ends at byte 27, so the command number at 28 stays intact.
        base::StoreLE<float>(p, 24, 150.0f);
        base::StoreLE<uint16_t>(p, 28, c.command);
        base::StoreLE<float>(p, off, v);
        GimbalState g(cfg);
        // Moves the target off its configured start, so a refusal that reset the gimbal would be
        // noticed as well as one that aimed it.
        g.nudgeTarget(12, -7);
        const auto before = g.target();
        AckLog log;
        reactToCommand(buildV2Frame(0, c.msgID, p, isInt ? 158 : 152), cfg, g, log.sender());
        using Ack = std::pair<uint16_t, uint8_t>;
        // A refusal is answered, not silent: exactly one acknowledgement with the denied result.
        EXPECT_EQ(log.acks, (std::vector<Ack>{{c.command, mavResultDenied}}));
        EXPECT_EQ(g.target(), before);
      }
    }
  }
}

TEST(DroneEndpointTest, TelemetryFramesInOrder) {
  struct Case {
    bool emitAttitude;
    std::vector<uint32_t> pose;
  };
  // In MAVLink, 33 is GLOBAL_POSITION_INT, 30 ATTITUDE, 265 MOUNT_ORIENTATION, 24 GPS_RAW_INT and
  // 242 HOME_POSITION. Switching attitude off removes 30 and keeps the order of the rest.
  const std::vector<Case> cases = {
      {true, {33, 30, 265, 24, 242}},
      {false, {33, 265, 24, 242}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emitAttitude ? "with attitude" : "without attitude");
    auto sink = bindLocal();
    DroneConfig cfg = DefaultDroneConfig();
    cfg.EmitAttitude = c.emitAttitude;
    RunningDrone drone(*sink, cfg);
    auto first = recvFrame(*sink);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->msgid, mavlink::MsgHeartbeat);
    EXPECT_EQ(first->seq, 0);
    // Two whole pose ticks, skipping a heartbeat that may fall between them.
    std::vector<uint32_t> ids;
    while (ids.size() < 2 * c.pose.size()) {
      auto f = recvFrame(*sink);
      ASSERT_TRUE(f.has_value());
      if (f->msgid != mavlink::MsgHeartbeat) ids.push_back(f->msgid);
    }
    std::vector<uint32_t> want = c.pose;
    // The same list twice: the second tick must start only after the first is complete.
    want.insert(want.end(), c.pose.begin(), c.pose.end());
    EXPECT_EQ(ids, want);
  }
}

TEST(DroneEndpointTest, SequenceRunsOnAcrossTelemetryAndAcks) {
  auto sink = bindLocal();
  auto gcs = bindLocal();
  DroneConfig cfg = DefaultDroneConfig();
  // At 50 ticks a second, with at least four frames each, 300 frames take no more than about 1.5
  // s.
  cfg.PoseHz = 50;
  RunningDrone drone(*sink, cfg);
  std::optional<uint8_t> prev;
  int frames = 0, acks = 0;
  bool wrapped = false;
  // The sequence number is one byte, so 300 frames are enough to pass 255 and start again at 0.
  while (frames < 300) {
    // Commands go out at frames 0, 20 and so on up to 280, which spreads acknowledgements among
    // the telemetry.
    if (frames % 20 == 0) {
      sendTo(*gcs, drone.Addr(), BuildCommandLong(203, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0));
    }
    auto f = recvFrame(*sink);
    ASSERT_TRUE(f.has_value());
    if (prev) {
      // The cast brings the sum back to one byte: after 255 the next number is 0, not 256. A
      // separate counter for acknowledgements, or frames sent out of order, would break the run
      // here.
      ASSERT_EQ(f->seq, static_cast<uint8_t>(*prev + 1)) << "after " << frames << " frames";
      wrapped = wrapped || f->seq == 0;
    }
    prev = f->seq;
    if (f->msgid == mavlink::MsgCommandAck) ++acks;
    ++frames;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_GT(acks, 0);
}

TEST(DroneEndpointTest, AcksGoToTheTelemetryDestination) {
  auto sink = bindLocal();
  auto gcs = bindLocal();  // a different address than the telemetry destination
  RunningDrone drone(*sink);
  // The two messages that get no answer are sent before the one that does, so a wrong
  // acknowledgement for either would arrive first and be caught.
  sendTo(*gcs, drone.Addr(), BuildManualControl(0, 0, 0, 0, 0, 1, 0));
  sendTo(*gcs, drone.Addr(), buildV2Frame(0, 76, std::vector<uint8_t>(29, 0), 152));
  sendTo(*gcs, drone.Addr(), BuildCommandLong(531, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0));
  auto ack = recvUntil(*sink, [](const Received& f) { return f.msgid == 77; });
  ASSERT_TRUE(ack.has_value());
  // The first acknowledgement is the zoom's: the short command and the sticks got none.
  EXPECT_EQ(base::LoadLE<uint16_t>(ack->payload, 0), 531);
  EXPECT_EQ(ack->payload[2], 0);  // accepted
  std::vector<uint8_t> buf(64);
  // By now the acknowledgement has been sent, so a zero timeout is enough to see that none came to
  // the command's sender.
  EXPECT_FALSE(gcs->Recv(buf, 0ms).has_value());
}

TEST(DroneEndpointTest, GimbalFollowsSticksAndRegionOfInterest) {
  auto sink = bindLocal();
  auto gcs = bindLocal();
  DroneConfig cfg = DefaultDroneConfig();
  // At this rate a tick of 100 ms covers 100 degrees, so each aim is reached within a few ticks,
  // well inside recvUntil's bound.
  cfg.SlewRateDegPerS = 1000;
  RunningDrone drone(*sink, cfg);
  // Waits for a reported mount orientation, with elevation at offset 8 and azimuth at offset 12.
  // The values are floats, and frames sent on the way to the target do not match.
  auto mountAt = [&](float az, float el) {
    return recvUntil(*sink, [&](const Received& f) {
      return f.msgid == mavlink::MsgMountOrientation &&
             std::abs(base::LoadLE<float>(f.payload, 12) - az) < 0.01f &&
             std::abs(base::LoadLE<float>(f.payload, 8) - el) < 0.01f;
    });
  };
  ASSERT_TRUE(mountAt(0, -30).has_value());
  // Three full-left sticks at 5 degrees each give -15, which is reported as 345.
  for (int i = 0; i < 3; ++i)
    sendTo(*gcs, drone.Addr(), BuildManualControl(0, 0, 0, -1000, 0, 1, 0));
  EXPECT_TRUE(mountAt(345, -30).has_value());
  // Due east at the drone's own altitude.
  sendTo(*gcs, drone.Addr(), commandIntROI(40, -73.99, 150));
  // The great circle to a point 0.01 degrees east at latitude 40 starts at about 89.997 degrees,
  // within the tolerance around 90.
  EXPECT_TRUE(mountAt(90, 0).has_value());
}

TEST(DroneEndpointTest, ConsoleLinePerDatagram) {
  auto sink = bindLocal();
  auto gcs = bindLocal();
  RunningDrone drone(*sink);
  sendTo(*gcs, drone.Addr(), std::vector<uint8_t>{1, 2, 3, 4, 5});
  sendTo(*gcs, drone.Addr(), buildV2Frame(0, 0, std::vector<uint8_t>(9, 0), 50));  // heartbeat
  sendTo(*gcs, drone.Addr(), BuildManualControl(0, 0, 0, 1000, 0, 1, 0));
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return drone.Lines().size() >= 2; }));
  // The heartbeat was sent between the other two, so a line for it would take index 1 and fail the
  // second comparison.
  const auto lines = drone.Lines();
  EXPECT_EQ(lines[0], "[sim/mavlink] raw len=5 hex=0102030405\n");
  EXPECT_EQ(lines[1], "[sim/mavlink] MANUAL_CONTROL x=0 y=0 z=0 r=1000 (yaw-right)\n");
}

TEST(DroneEndpointTest, EndsWithoutErrorWhenCancelled) {
  auto sink = bindLocal();
  RunningDrone drone(*sink);
  // A first frame proves that Run is under way, so the cancellation reaches a working drone and
  // not one about to start.
  ASSERT_TRUE(recvFrame(*sink).has_value());
  drone.Stop();
  EXPECT_TRUE(drone.Result().has_value());
}

TEST(DroneEndpointTest, FailedCommandLoopStopsTelemetry) {
  auto sink = bindLocal();
  // Declared before the drone, so it is destroyed after the drone's thread has been joined.
  clilog::Capture logs;
  RunningDrone drone(*sink);
  ASSERT_TRUE(recvFrame(*sink).has_value());
  DroneEndpointTestPeer::CloseSocket(drone.Endpoint());
  // Run returns by itself, its context still live: the telemetry thread has been joined.
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return drone.Done(); }));
  ASSERT_FALSE(drone.Result().has_value());
  EXPECT_NE(drone.Result().error().Message().find("use of closed network connection"),
            std::string::npos);
  const size_t writeErrors = logs.Count("simulator/mavlink: telemetry write");
  EXPECT_LE(writeErrors, 1u);  // at most the pose tick that raced the close
  // An absence check, not a synchronisation: a telemetry task left running would log a failed
  // write on each of the pose ticks that fall in this window.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(logs.Count("simulator/mavlink: telemetry write"), writeErrors);
}

TEST(DroneEndpointTest, StartErrors) {
  // Held for the whole test, which keeps its port occupied for both the table's case and the last
  // call.
  auto taken = bindLocal();
  const std::string takenAddr = taken->LocalAddr().ToString();
  struct Case {
    std::string listen, dst, wantPrefix;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1:14552", "simulator mavlink: resolve listen 127.0.0.1: "},
      {takenAddr, "127.0.0.1:14552", "simulator mavlink: listen " + takenAddr + ": "},
      {"127.0.0.1:0", "nowhere", "simulator mavlink: resolve heartbeat dst nowhere: "},
  };
  for (const auto& c : cases) {
    auto ep = DroneEndpoint::Listen(base::Context::Background(), c.listen, c.dst,
                                    DefaultDroneConfig(), {});
    ASSERT_FALSE(ep.has_value()) << c.listen;
    // rfind with position 0 is a starts-with test. The text after the prefix comes from the
    // underlying error and is left open.
    EXPECT_EQ(ep.error().Message().rfind(c.wantPrefix, 0), 0u) << ep.error().Message();
    EXPECT_NE(ep.error().Cause(), nullptr);
  }
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The context is never cancelled, so this returns only because the bind fails.
  auto st = RunDroneMAVLink(ctx, takenAddr, "127.0.0.1:14552");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("address already in use"), std::string::npos);
}

}  // namespace
}  // namespace tavix::simulator
