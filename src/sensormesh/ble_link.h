// The companion link over Bluetooth LE, written against a small central interface so the logic
// runs the same on every platform and under test. The radio offers a UART-style service: the
// program writes command payloads to its RX characteristic and receives every companion frame
// as one notification of its TX characteristic.
//
// `BLEAdapter` is one adapter: enabled at most once (the first result, error or not, is kept for
// every later caller), scanned for gateways, and used for links that redial every 2 s until
// stopped. A link attempt ends on stop, on the platform's drop report, on a failed write, on the
// watchdog's dead-link verdict or on a fault thrown by the platform layer; each ends the
// attempt's writer, poll and watchdog tasks before the device is disconnected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sensormesh/frame.h"
#include "sensormesh/link.h"
#include "sensormesh/model.h"
#include "sensormesh/serial_link.h"

namespace tavix::sensormesh {

constexpr const char* uartServiceUUID = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
constexpr const char* uartRxUUID = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";  // written by us
constexpr const char* uartTxUUID = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";  // notified by the radio

// One gateway found by a scan.
struct GatewayPeer {
  std::string Name;  // advertised local name, may be empty
  int16_t RSSI = 0;  // dBm, of the first advertisement seen
  // How the platform identifies the device: its address on Linux ("AA:BB:CC:DD:EE:FF"), a
  // UUID text where the platform hides addresses.
  std::string ID;
  std::string Address;  // what Connect takes
};

// A connected peripheral. Calls come from the link's tasks; blocking calls return when the
// peripheral answered or failed. The notification callback runs on the platform's thread, and
// never again once Disconnect has returned.
class BLEDevice {
 public:
  virtual ~BLEDevice() = default;
  // UUID texts of the services found, filtered by `uuid`.
  virtual base::Result<std::vector<std::string>> DiscoverServices(const std::string& uuid) = 0;
  // UUID texts of the service's characteristics among `uuids`.
  virtual base::Result<std::vector<std::string>> DiscoverCharacteristics(
      const std::string& service, const std::vector<std::string>& uuids) = 0;
  virtual base::Status EnableNotifications(
      const std::string& characteristic, std::function<void(std::span<const uint8_t>)> onValue) = 0;
  virtual base::Status WriteWithResponse(const std::string& characteristic,
                                         std::span<const uint8_t> value) = 0;
  virtual void Disconnect() = 0;
};

// What the link needs of the platform's Bluetooth LE central.
class BLECentral {
 public:
  struct Advertisement {
    std::string ID, Address, LocalName;
    int16_t RSSI = 0;
    bool HasUARTService = false;
  };
  using ConnectionHandler = std::function<void(const std::string& address, bool connected)>;

  virtual ~BLECentral() = default;
  virtual base::Status Enable() = 0;
  // Scans until `until` ends, calling `onAdvert` for each advertisement (any thread).
  virtual base::Status Scan(const base::Context& until,
                            std::function<void(const Advertisement&)> onAdvert) = 0;
  // Adapter-wide connection-state reports; replaces the previous handler.
  virtual void SetConnectionHandler(ConnectionHandler handler) = 0;
  virtual base::Result<std::unique_ptr<BLEDevice>> Connect(const std::string& address) = 0;
};

struct BLETimings {
  base::Duration ReconnectBackoff = 2s;  // between link attempts
  base::Duration LivenessFloor = 15s;    // least dead-link threshold
  base::Duration WatchdogTick = 2s;
  base::Duration QuietWarning = 8s;  // no frame at all this long after subscribing: one warning
  // The poll interval the dead-link threshold follows; empty: the link's PollInterval().
  std::function<base::Duration()> Poll;
  // Time of notifications and of the watchdog's checks; empty: the system clock.
  std::function<WallClock::time_point()> Now;
  LinkTimings Link;
};

// max(15 s, 3 × the poll interval): 24 s at the default 8 s poll. Evaluated at each use.
base::Duration BLELivenessTimeout(const CompanionLink& link);
base::Duration bleLivenessTimeout(const BLETimings& t, const CompanionLink& link);

// The bytes to write for a queued command: a serial frame ("<", u16 length, payload) loses its
// 3-byte header; anything else (text commands, 2 bytes or less) is written unchanged.
Bytes bleFramePayload(std::span<const uint8_t> framed);

class BLEAdapter {
 public:
  explicit BLEAdapter(std::shared_ptr<BLECentral> central, BLETimings timings = {});

  // The one enable attempt's result.
  base::Status enableBLE();
  // Gateways advertising the UART service, one per device (first advertisement wins), in no
  // particular order.
  base::Result<std::vector<GatewayPeer>> ScanBLE(base::Duration duration);
  // Sessions of `link` with 2 s pauses until `stop` ends; blocks. `onFrame` receives each frame
  // on the platform's notification thread, in order. Returns the last attempt's result.
  base::Status RunBLE(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                      std::shared_ptr<Model> model, const FrameCallback& onFrame,
                      const base::Context& stop);
  // One attempt: no error only when `stop` ended it.
  base::Status runBLEOnce(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                          std::shared_ptr<Model> model, const FrameCallback& onFrame,
                          const base::Context& stop);

 private:
  base::Status attempt(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                       std::shared_ptr<Model> model, const FrameCallback& onFrame,
                       const base::Context& stop);
  WallClock::time_point now() const;

  std::shared_ptr<BLECentral> central_;
  BLETimings timings_;
  std::once_flag enableOnce_;
  std::optional<base::Error> enableErr_;  // written once under enableOnce_
};

}  // namespace tavix::sensormesh
