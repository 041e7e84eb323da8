#include "sensormesh/serial_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "base/net.h"
#include "fixtures/mesh_radio/fake_radio.h"
#include "fixtures/wait.h"
#include "sensormesh/commands.h"
#include "sensormesh/serial_port.h"

namespace tavix::sensormesh {
namespace {

namespace m = testing::mesh;
using m::FakeRadio;

LinkTimings fastPoll() {
  LinkTimings t;
  t.Poll = [] { return base::Duration(std::chrono::milliseconds(100)); };
  t.AdvertInterval = std::chrono::milliseconds(150);
  t.PollStagger = std::chrono::milliseconds(20);
  t.HostDrive = true;
  return t;
}

// Frames the link hands to its caller, applied to a model the way the mesh workspace does; the
// link the test's sessions run on is the test's own.
struct FrameSink {
  std::shared_ptr<CompanionLink> link = std::make_shared<CompanionLink>();
  std::shared_ptr<Model> model = NewModel();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint8_t> types;
  std::vector<Bytes> payloads;

  FrameCallback Callback() {
    return [this](const Frame& f) {
      model->Ingest(f);
      {
        std::lock_guard lock(mu);
        types.push_back(f.Type);
        payloads.push_back(f.Payload);
      }
      cv.notify_all();
    };
  }
  bool WaitType(uint8_t type, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout,
                       [&] { return std::find(types.begin(), types.end(), type) != types.end(); });
  }
  bool WaitPayload(const Bytes& payload, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] {
      return std::find(payloads.begin(), payloads.end(), payload) != payloads.end();
    });
  }
  std::vector<Bytes> Payloads() {
    std::lock_guard lock(mu);
    return payloads;
  }
};

// A DEVICE_INFO payload of `size` bytes: its header, then zeros.
Bytes DeviceInfo(size_t size) {
  Bytes b = {pktDeviceInfo, 3, 50, 8};
  b.resize(size, 0);
  return b;
}

// A gateway named "gw": the radio's answers, and its SELF_INFO and DEVICE_INFO payloads.
struct NamedGateway {
  FakeRadio::Answers answers = [] {
    FakeRadio::Answers a;
    a.Self.nameTail = m::Padded("gw", 8);
    return a;
  }();
  Bytes selfInfo = m::SelfInfoPayload(answers.Self);
  Bytes deviceInfo = DeviceInfo(80);
};

TEST(SerialLink, HandshakePollingAndTheRadioVanishing) {
  FakeRadio::Answers answers;
  answers.Self.nameTail = m::Padded("gw", 8);
  answers.Contacts = {{m::Key(0x10), 4, "buoy"}, {m::Key(0x20), 2, "relay"}};
  answers.TelemetryItems["101112"] = m::Concat({m::TempItem(12.5), m::VoltItem(3.7)});
  FakeRadio radio(FakeRadio::Mode::Answer, std::move(answers));

  FrameSink sink;
  auto [stop, cancel] = base::Context::WithCancel(base::Context::Background());
  auto result = std::async(std::launch::async, [&, stop = stop] {
    return RunSerialStop(sink.link, radio.SlavePath(), 115200, sink.model, sink.Callback(), stop,
                         fastPoll());
  });
  // A failed assertion returns early: the link is stopped first, or the future's destructor
  // would wait for it for ever.
  struct StopOnReturn {
    std::function<void()> stop;
    ~StopOnReturn() { stop(); }
  } stopOnReturn{[&] { cancel(); }};

  // The seven handshake commands arrive first, in order.
  ASSERT_TRUE(radio.WaitReceived([](const auto& got) { return got.size() >= 7; }));
  auto got = radio.Received();
  std::vector<uint8_t> codes;
  for (size_t i = 0; i < 7; ++i) codes.push_back(got[i][0]);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x01, 0x06, 0x3A, 0x07, 0x16, 0x04, 0x14}));

  // Polling: host drive asks the sensor for telemetry and logs in to the repeater, which then
  // gets telemetry requests too; zero-hop adverts go out on their own ticker.
  ASSERT_TRUE(sink.WaitType(pktTelemetryResp));
  ASSERT_TRUE(radio.WaitReceived([](const auto& got) {
    return FakeRadio::CountCode(got, 0x1A) >= 1 && FakeRadio::CountCode(got, 0x27) >= 3;
  }));
  ASSERT_TRUE(radio.WaitReceived([](const auto& got) {
    for (const auto& p : got) {
      if (p == Bytes{0x07, 0x00}) return true;
    }
    return false;
  }));
  auto self = sink.model->SelfNode();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->Name, "gw");
  EXPECT_EQ(self->BatteryMV, 4100);
  ASSERT_TRUE(radio.WaitReceived([&](const auto&) {
    auto snap = sink.model->Snapshot();
    for (const auto& n : snap.Nodes) {
      if (n.Pub == "202122" && n.LoggedIn) return true;
    }
    return false;
  }));
  auto snap = sink.model->Snapshot();
  auto buoy = std::find_if(snap.Nodes.begin(), snap.Nodes.end(),
                           [](const Node& n) { return n.Pub == "101112"; });
  ASSERT_NE(buoy, snap.Nodes.end());
  EXPECT_DOUBLE_EQ(buoy->Temp, 12.5);
  EXPECT_EQ(buoy->BatteryMV, 3700);

  // Unsolicited frames reach the caller too, even split across writes.
  radio.PushSplit({pktAdvertisement, 0x77, 0x78, 0x79, 1, 2}, 3);
  ASSERT_TRUE(sink.WaitType(pktAdvertisement));

  // Unplugged: the link ends with the read error, without a stop.
  radio.Vanish();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  base::Error err = result.get();
  EXPECT_FALSE(err.Is(ErrPortClosed())) << err.Message();
}

TEST(SerialLink, StopBeforeAnyByteReturnsTheReadError) {
  FakeRadio radio(FakeRadio::Mode::Silent);
  FrameSink sink;
  auto [stop, cancel] = base::Context::WithCancel(base::Context::Background());
  auto result = std::async(std::launch::async, [&, stop = stop] {
    return RunSerialStop(sink.link, radio.SlavePath(), 115200, sink.model, sink.Callback(), stop,
                         {});
  });
  ASSERT_TRUE(radio.WaitReceived([](const auto& got) { return got.size() >= 7; }));
  cancel();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  base::Error err = result.get();
  EXPECT_TRUE(err.Is(ErrPortClosed())) << err.Message();
  EXPECT_TRUE(sink.types.empty());
}

TEST(SerialLink, OpenErrorStartsNoSession) {
  FrameSink sink;
  std::atomic<int> handshakes = 0;
  sink.link->SetLogger([&](std::string_view, std::string_view, std::string_view msg) {
    handshakes += msg.starts_with("handshake sent");
  });
  base::Error err = RunSerialStop(sink.link, "/nonexistent/ttyACM9", 115200, sink.model,
                                  sink.Callback(), base::Context::Background(), {});
  EXPECT_EQ(err.Message(), "open /nonexistent/ttyACM9: no such file or directory");
  EXPECT_EQ(sink.link->Outbound().Size(), 0u);  // nothing queued
  EXPECT_EQ(handshakes, 0);                     // no session started
}

// A device that still reads fine but takes no more writes: the link must end with the write
// error instead of looking alive while nothing reaches the radio. A socket pair stands in for
// the device, since no terminal refuses writes while it keeps delivering reads.
TEST(SerialLink, WriteErrorEndsTheLink) {
  base::net::IgnoreSigpipe();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto port = SerialPort::Adopt("socketpair", fds[0]);
  ASSERT_TRUE(port);
  ASSERT_EQ(::shutdown(fds[0], SHUT_WR), 0);

  FrameSink sink;
  auto result = std::async(std::launch::async, [&, p = std::move(*port)]() mutable {
    return runSerialLink(sink.link, std::move(p), sink.model, sink.Callback(),
                         base::Context::Background(), {});
  });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  base::Error err = result.get();
  EXPECT_EQ(err.Message(), "write socketpair: broken pipe");
  ::close(fds[1]);
}

// App-start, set-time, set-autoadd, flood advert, device query, get-contacts, battery.
const std::vector<uint8_t> handshakeCodes = {0x01, 0x06, 0x3A, 0x07, 0x16, 0x04, 0x14};

LinkTimings noPolls() {
  LinkTimings t;
  t.Poll = [] { return base::Duration(std::chrono::hours(1)); };
  t.AdvertInterval = std::chrono::hours(1);
  t.IdentityWait = std::chrono::hours(1);
  t.HostDrive = false;
  return t;
}

// A serial link to the fake radio on its own thread, stopped when the test ends, also when an
// assertion returns early. It opens the port itself, or runs on one the test opened.
class RunningLink {
 public:
  RunningLink(FakeRadio& radio, FrameSink& sink, LinkTimings timings) {
    auto [stop, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    result_ = std::async(std::launch::async, [&radio, &sink, stop = stop, timings] {
      return RunSerialStop(sink.link, radio.SlavePath(), 115200, sink.model, sink.Callback(), stop,
                           timings);
    });
  }
  RunningLink(std::unique_ptr<SerialPort> port, FrameSink& sink, LinkTimings timings) {
    auto [stop, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    result_ = std::async(
        std::launch::async, [p = std::move(port), &sink, stop = stop, timings]() mutable {
          return runSerialLink(sink.link, std::move(p), sink.model, sink.Callback(), stop, timings);
        });
  }
  ~RunningLink() { cancel_(); }

 private:
  base::CancelFunc cancel_;
  std::future<base::Error> result_;
};

// Waits until the port's input holds at least `n` bytes the radio sent.
bool WaitUnread(FakeRadio& radio, int n) {
  return testing::WaitUntil([&] { return radio.UnreadByPort() >= n; }, std::chrono::seconds(5));
}

// Removes and settings made while no link ran can fill the queue; the next link still greets the
// radio first and then writes them, all of them, in their order.
TEST(SerialLink, HandshakeFirstThenWhatWasQueuedWhileUnlinked) {
  FrameSink sink;
  std::vector<Bytes> queued;
  for (size_t i = 0; i < outboundCapacity; ++i) {
    PublicKey key{};
    key[0] = static_cast<uint8_t>(i);
    queued.push_back(CmdRemoveContact(key));
    ASSERT_TRUE(sink.link->Send(queued.back()));
  }
  ASSERT_FALSE(sink.link->Send(cmdGetBattery()));

  FakeRadio radio(FakeRadio::Mode::Silent);
  RunningLink link(radio, sink, noPolls());
  ASSERT_TRUE(radio.WaitReceived(
      [](const auto& got) { return got.size() >= handshakeCodes.size() + outboundCapacity; }));
  auto got = radio.Received();
  std::vector<uint8_t> codes;
  for (size_t i = 0; i < handshakeCodes.size(); ++i) codes.push_back(got[i][0]);
  EXPECT_EQ(codes, handshakeCodes);
  std::vector<Bytes> after(got.begin() + static_cast<long>(handshakeCodes.size()), got.end());
  std::vector<Bytes> want;
  for (const auto& q : queued) want.emplace_back(q.begin() + 3, q.end());  // without "<" len
  EXPECT_EQ(after, want);
}

// A probe's leftovers: half a frame announcing 80 bytes waits in the port's input when the link
// opens. Read, it would swallow the link's first answer, the SELF_INFO that names the gateway.
TEST(SerialLink, InputLeftBeforeTheOpenIsNotRead) {
  FakeRadio radio;
  radio.PushRaw({frameStartIn, 80, 0, pktDeviceInfo, 3, 50});
  FrameSink sink;
  RunningLink link(radio, sink, noPolls());
  ASSERT_TRUE(sink.WaitType(pktBattery));
  {
    std::lock_guard lock(sink.mu);
    EXPECT_EQ(sink.types.front(), pktSelfInfo);
  }
  EXPECT_TRUE(sink.model->SelfNode());
}

// A probe's late DEVICE_INFO, split across the probe's close and the link's open: the open's
// flush takes what came before it, the rest lands just after. Read as the start of the stream,
// a stale start byte and length would swallow the link's own SELF_INFO into a DEVICE_INFO
// spliced from two replies. The link starts reading only once the line is quiet: it delivers
// the handshake's answers, whole and first, and the gateway keeps its name.
TEST(SerialLink, AProbesLateReplySplitAtTheOpenIsNotSplicedIntoTheHandshakesAnswers) {
  const NamedGateway gw;
  const auto& [answers, selfInfo, deviceInfo] = gw;
  // The probe's reply: deep in it, ">0" reads as a start byte and a length.
  Bytes late = DeviceInfo(50);
  for (char c : std::string_view("Rad>0")) late.push_back(static_cast<uint8_t>(c));
  late.resize(80, 0);
  const Bytes framed = m::Framed(late);
  const std::vector<Bytes> genuine = {selfInfo,
                                      deviceInfo,
                                      {pktOK},
                                      {pktContactStart, 0, 0, 0, 0},
                                      {pktContactEnd, 0, 0, 0, 0},
                                      {pktBattery, 0x04, 0x10}};

  struct Case {
    std::string name;
    size_t from, cut, to;  // the open's flush takes [from, cut); [cut, to) lands after it
  };
  const std::vector<Case> cases = {
      {"start byte and length after the open, the rest lost", 0, 0, 10},
      {"header before the open, the rest after", 0, 3, framed.size()},
      {"first half before the open, the second after", 0, 40, framed.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRadio radio(FakeRadio::Mode::Answer, answers);
    const Bytes before(framed.begin() + static_cast<long>(c.from),
                       framed.begin() + static_cast<long>(c.cut));
    const Bytes after(framed.begin() + static_cast<long>(c.cut),
                      framed.begin() + static_cast<long>(c.to));
    if (!before.empty()) {
      radio.PushRaw(before);
      ASSERT_TRUE(WaitUnread(radio, static_cast<int>(before.size())));
    }
    auto port = SerialPort::Open(radio.SlavePath(), 115200);
    ASSERT_TRUE(port) << port.error().Message();
    radio.PushRaw(after);
    ASSERT_TRUE(WaitUnread(radio, static_cast<int>(after.size())));

    FrameSink sink;
    RunningLink link(std::move(*port), sink, noPolls());
    ASSERT_TRUE(sink.WaitType(pktBattery, std::chrono::seconds(5)));
    auto got = sink.Payloads();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), selfInfo);
    for (const auto& p : got) {
      EXPECT_NE(std::find(genuine.begin(), genuine.end(), p), genuine.end())
          << "delivered " << p.size() << " bytes of type " << int(p[0]);
    }
    EXPECT_NE(std::find(got.begin(), got.end(), deviceInfo), got.end());
    auto self = sink.model->SelfNode();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->Name, "gw");
  }
}

// A radio that misses the handshake (still starting up when the port opened) and a stale start
// byte and length arriving after the link began to read: the link asks again for the identity
// once the line is quiet, dropping the half frame first, and the gateway's SELF_INFO and
// DEVICE_INFO arrive whole.
TEST(SerialLink, TheIdentityIsAskedAgainWhenItDoesNotCome) {
  const NamedGateway gw;
  const auto& [answers, selfInfo, deviceInfo] = gw;
  FakeRadio radio(FakeRadio::Mode::Silent, answers);

  FrameSink sink;
  LinkTimings t = noPolls();
  t.OpenQuiet = std::chrono::milliseconds(50);
  t.IdentityWait = std::chrono::milliseconds(300);
  RunningLink link(radio, sink, t);
  ASSERT_TRUE(radio.WaitReceived([](const auto& got) { return got.size() >= 7; }));
  radio.PushRaw({frameStartIn, 80, 0, pktDeviceInfo, 3, 50});
  ASSERT_TRUE(
      testing::WaitUntil([&] { return radio.UnreadByPort() == 0; }, std::chrono::seconds(5)));
  radio.SetMode(FakeRadio::Mode::Answer);

  ASSERT_TRUE(sink.WaitPayload(selfInfo, std::chrono::seconds(5)));
  ASSERT_TRUE(sink.WaitPayload(deviceInfo, std::chrono::seconds(5)));
  auto self = sink.model->SelfNode();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->Name, "gw");
  auto got = radio.Received();
  EXPECT_GE(FakeRadio::CountCode(got, 0x01), 2u);  // app-start
  EXPECT_GE(FakeRadio::CountCode(got, 0x16), 2u);  // device query
}

TEST(SerialPort, ReadTimesOutWakesOnCloseAndReportsTheOtherSideGone) {
  FakeRadio radio(FakeRadio::Mode::Silent);
  auto port = SerialPort::Open(radio.SlavePath(), 115200);
  ASSERT_TRUE(port) << port.error().Message();
  std::array<uint8_t, 16> buf;
  auto none = (*port)->Read(buf, std::chrono::milliseconds(20));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);

  radio.Push({0x00});
  auto some = (*port)->Read(buf, std::chrono::seconds(10));
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, 4u);

  auto blocked =
      std::async(std::launch::async, [&] { return (*port)->Read(buf, base::Duration::max()); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  (*port)->Close();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto closed = blocked.get();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(ErrPortClosed()));
  EXPECT_FALSE((*port)->Write(Bytes{1}));

  auto again = SerialPort::Open(radio.SlavePath(), 115200);
  ASSERT_TRUE(again);
  radio.Vanish();
  auto gone = (*again)->Read(buf, std::chrono::seconds(10));
  EXPECT_FALSE(gone);
  EXPECT_FALSE((*again)->Write(Bytes{1, 2, 3}));

  auto bad = SerialPort::Open("/dev/null", 115200);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().As<SerialPortError>(), nullptr);
  EXPECT_FALSE(SerialPort::Open("/dev/null", 12345));
}

}  // namespace
}  // namespace tavix::sensormesh
