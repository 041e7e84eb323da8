#include "sensormesh/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <map>
#include <memory>

#include "fixtures/mesh_radio/fake_radio.h"
#include "fixtures/wait.h"

namespace tavix::sensormesh {
namespace {

using testing::mesh::Bytes;
using testing::mesh::FakeRadio;
using testing::mesh::Framed;
using testing::mesh::SelfInfoPayload;

portProbe probe(std::string port, bool opened, bool denied, bool responded,
                std::optional<base::Error> err = std::nullopt) {
  portProbe p;
  p.port = std::move(port);
  p.opened = opened;
  p.permissionDenied = denied;
  p.responded = responded;
  p.openErr = std::move(err);
  return p;
}

base::Error openError(const std::string& port, int code) {
  return base::Error::Typed("open " + port + ": " + std::strerror(code), SerialPortError{code});
}

TEST(ClassifyScan, Precedence) {
  auto denied = probe("A", false, true, false, openError("A", EACCES));
  auto silent = probe("B", true, false, false);
  auto failed = probe("C", false, false, false, openError("C", EBUSY));
  auto found = probe("D", true, false, true);
  struct Case {
    const char* name;
    std::vector<portProbe> probes;
    ScanOutcome outcome;
    std::string port;
  };
  const Case cases[] = {
      {"nothing probed", {}, ScanNoPorts, ""},
      {"permission denied beats an opened port", {silent, denied}, ScanPermissionDenied, "A"},
      {"opened beats an open failure", {failed, silent}, ScanNoResponse, "B"},
      {"open failure alone", {failed}, ScanOpenFailed, "C"},
      {"first responder wins", {denied, silent, found}, ScanFound, "D"},
      {"probe without any finding", {probe("E", false, false, false)}, ScanNoPorts, ""},
  };
  for (const auto& c : cases) {
    GatewayScan s = classifyScan(c.probes);
    EXPECT_EQ(s.Outcome, c.outcome) << c.name;
    EXPECT_EQ(s.Port, c.port) << c.name;
  }
  EXPECT_TRUE(classifyScan({denied}).Err);
  EXPECT_FALSE(classifyScan({silent}).Err);
}

TEST(ScanMessage, Texts) {
  base::Error busy("open /dev/ttyACM0: device or resource busy");
  struct Case {
    GatewayScan scan;
    std::string os, want;
  };
  const Case cases[] = {
      {{ScanNoPorts, "", std::nullopt},
       "linux",
       "No gateway detected — check the USB cable/connection."},
      {{ScanPermissionDenied, "/dev/ttyACM0", std::nullopt},
       "linux",
       "Gateway found at /dev/ttyACM0 but permission denied. Add your user to the dialout group: "
       "sudo usermod -aG dialout $USER, then log out and back in. (Quick one-off: sudo chmod 666 "
       "/dev/ttyACM0.)"},
      {{ScanPermissionDenied, "/dev/cu.usbmodem1", std::nullopt},
       "darwin",
       "Gateway found at /dev/cu.usbmodem1 but permission denied — check the serial port's access "
       "permissions."},
      {{ScanNoResponse, "/dev/ttyACM0", std::nullopt},
       "linux",
       "Gateway port opened but no valid response — check the gateway firmware."},
      {{ScanOpenFailed, "/dev/ttyACM0", busy},
       "linux",
       "Gateway found at /dev/ttyACM0 but could not be opened: open /dev/ttyACM0: device or "
       "resource busy."},
      {{ScanOpenFailed, "/dev/ttyACM0", std::nullopt},
       "linux",
       "Gateway found at /dev/ttyACM0 but could not be opened."},
      {{ScanFound, "/dev/ttyACM0", std::nullopt}, "linux", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gatewayScanMessage(c.scan, c.os), c.want);
}

TEST(ScanForGateway, DefaultsAndTheMachinesPorts) {
  ScanDeps d;
  EXPECT_EQ(d.ReadTimeout, std::chrono::milliseconds(200));
  EXPECT_EQ(d.AnswerDeadline, std::chrono::milliseconds(1500));
  // The system's own listing works here, whatever ports this machine has.
  auto ports = ListSerialPorts();
  ASSERT_TRUE(ports) << ports.error().Message();
}

TEST(ScanMessage, DeviceLikeNamesAndPermissionErrors) {
  for (const char* yes : {"/dev/ttyACM0", "/dev/ttyUSB3", "/dev/cu.usbmodem14101",
                          "/dev/tty.usbserial-0001", "COM4"}) {
    EXPECT_TRUE(looksLikeSerialDevice(yes)) << yes;
  }
  for (const char* no : {"/dev/ttyS0", "/dev/pts/3", "/dev/cu.Bluetooth-Incoming-Port", ""}) {
    EXPECT_FALSE(looksLikeSerialDevice(no)) << no;
  }
  EXPECT_TRUE(isPermissionDenied(openError("p", EACCES)));
  EXPECT_TRUE(isPermissionDenied(base::Wrap("probe", openError("p", EACCES))));
  EXPECT_FALSE(isPermissionDenied(openError("p", ENOENT)));
  EXPECT_FALSE(isPermissionDenied(base::Error("permission denied")));
  EXPECT_FALSE(isPermissionDenied(std::nullopt));
}

// Ports with device-like names that lead to fake radios on pseudo-terminals (which no port
// lister reports), plus ports whose opening fails the way the test says.
class FakePorts {
 public:
  void Radio(const std::string& name, FakeRadio::Mode mode) {
    names_.push_back(name);
    radios_[name] = std::make_unique<FakeRadio>(mode);
  }
  void Failing(const std::string& name, int code) {
    names_.push_back(name);
    failing_[name] = code;
  }
  void Plain(const std::string& name) { names_.push_back(name); }

  ScanDeps Deps() {
    ScanDeps d;
    d.ReadTimeout = std::chrono::milliseconds(50);
    d.AnswerDeadline = std::chrono::milliseconds(400);
    d.ListPorts = [this] { return base::Result<std::vector<std::string>>(names_); };
    d.OpenPort = [this](const std::string& name,
                        int baud) -> base::Result<std::unique_ptr<SerialPort>> {
      opened_.push_back(name);
      if (auto it = failing_.find(name); it != failing_.end()) {
        return base::Fail(openError(name, it->second));
      }
      return SerialPort::Open(radios_.at(name)->SlavePath(), baud);
    };
    return d;
  }
  const std::vector<std::string>& Opened() const { return opened_; }
  FakeRadio& At(const std::string& name) { return *radios_.at(name); }

 private:
  std::vector<std::string> names_, opened_;
  std::map<std::string, std::unique_ptr<FakeRadio>> radios_;
  std::map<std::string, int> failing_;
};

// The probe asks for SELF_INFO and DEVICE_INFO and has its answer with the first; it reads the
// second before closing the port, rather than leave it in flight to land, split, on the link
// that opens the port next.
TEST(ProbePort, ReadsBothAnswersBeforeClosing) {
  FakeRadio radio(FakeRadio::Mode::Silent);
  ScanDeps deps;
  deps.ReadTimeout = std::chrono::seconds(2);  // so slow a machine it is quiet for no answer
  deps.AnswerDeadline = std::chrono::seconds(5);
  auto probed =
      std::async(std::launch::async, [&] { return probePort(radio.SlavePath(), 115200, deps); });
  ASSERT_TRUE(radio.WaitReceived([](const auto& got) { return got.size() >= 2; }));

  // SELF_INFO, with the start of DEVICE_INFO just behind it; the rest once the probe read those.
  const Bytes device = Framed([] {
    Bytes d = {13, 3, 50, 8};
    d.resize(80, 0);
    return d;
  }());
  Bytes first = Framed(SelfInfoPayload({}));
  first.insert(first.end(), device.begin(), device.begin() + 10);
  radio.PushRaw(first);
  // The first may be taken before it is seen waiting; then the wait ends on its bound.
  tavix::testing::WaitUntil([&] { return radio.UnreadByPort() > 0; },
                            std::chrono::milliseconds(200));
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return radio.UnreadByPort() == 0; },
                                        std::chrono::seconds(5)));
  radio.PushRaw(Bytes(device.begin() + 10, device.end()));
  ASSERT_EQ(probed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(probed.get().responded);

  // Nothing of it is left for the next user of the port: after a marker frame, only the marker.
  const Bytes marker = Framed({0});
  radio.PushRaw(marker);
  ASSERT_TRUE(tavix::testing::WaitUntil(
      [&] { return radio.UnreadByPort() >= static_cast<int>(marker.size()); },
      std::chrono::seconds(5)));
  EXPECT_EQ(radio.UnreadByPort(), static_cast<int>(marker.size()));
}

TEST(ScanForGateway, StopsAtTheFirstRadioThatAnswers) {
  FakePorts ports;
  ports.Plain("/dev/ttyS0");
  ports.Radio("/dev/ttyACM0", FakeRadio::Mode::OnlyOK);  // answers, but not as a radio
  ports.Radio("/dev/ttyACM1", FakeRadio::Mode::Answer);
  ports.Radio("/dev/ttyACM2", FakeRadio::Mode::Answer);
  GatewayScan s = scanForGateway(115200, ports.Deps());
  EXPECT_EQ(s.Outcome, ScanFound);
  EXPECT_EQ(s.Port, "/dev/ttyACM1");
  EXPECT_EQ(ports.Opened(), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1"}));

  // The probe wrote app-start "probe" and the device query, as two writes.
  ASSERT_TRUE(ports.At("/dev/ttyACM1").WaitReceived([](auto& got) { return got.size() >= 2; }));
  auto got = ports.At("/dev/ttyACM1").Received();
  EXPECT_EQ(got[0], (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 'p', 'r', 'o', 'b', 'e'}));
  EXPECT_EQ(got[1], (Bytes{0x16, 0x03}));
}

TEST(ScanForGateway, Outcomes) {
  {
    FakePorts ports;
    ports.Failing("/dev/ttyACM0", EACCES);
    ports.Radio("/dev/ttyACM1", FakeRadio::Mode::Silent);
    GatewayScan s = scanForGateway(115200, ports.Deps());
    EXPECT_EQ(s.Outcome, ScanPermissionDenied);
    EXPECT_EQ(s.Port, "/dev/ttyACM0");
  }
  {
    FakePorts ports;
    ports.Failing("/dev/ttyACM0", EBUSY);
    ports.Radio("/dev/ttyACM1", FakeRadio::Mode::Silent);
    GatewayScan s = scanForGateway(115200, ports.Deps());
    EXPECT_EQ(s.Outcome, ScanNoResponse);
    EXPECT_EQ(s.Port, "/dev/ttyACM1");
  }
  {
    FakePorts ports;
    ports.Plain("/dev/ttyS0");
    ports.Plain("/dev/ttyS1");
    GatewayScan s = scanForGateway(115200, ports.Deps());
    EXPECT_EQ(s.Outcome, ScanNoPorts);
    EXPECT_TRUE(ports.Opened().empty());  // names that are no device are never opened
  }
  {
    ScanDeps deps;
    deps.ListPorts = [] { return base::Result<std::vector<std::string>>(base::Fail("no sysfs")); };
    GatewayScan s = scanForGateway(115200, deps);
    EXPECT_EQ(s.Outcome, ScanOpenFailed);
    EXPECT_EQ(s.Port, "");
    EXPECT_EQ(gatewayScanMessage(s, "linux"),
              "Gateway found at  but could not be opened: no sysfs.");
  }
}

// The real refusal of the kernel: the port's mode denies access, and when the test runs as root
// (who would be let in anyway) the probe runs in a child that drops to an unprivileged user.
TEST(ScanForGateway, RealPermissionDenied) {
  FakeRadio radio(FakeRadio::Mode::Answer);
  ASSERT_EQ(::chmod(radio.SlavePath().c_str(), 0), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    portProbe p = probePort(radio.SlavePath(), 115200);
    ::_exit(p.permissionDenied && !p.opened ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tavix::sensormesh
