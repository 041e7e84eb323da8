#include "sensormesh/ble/qt_central.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QCoreApplication>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <utility>

namespace tavix::sensormesh::ble {
namespace {

// A result set at most once from a Qt signal and awaited, with a bound, by a link task.
template <class T>
class OneShot {
 public:
  void Set(T v) const {
    if (!s_->set.exchange(true)) s_->p.set_value(std::move(v));
  }
  // Nothing when `timeout` passed first.
  std::optional<T> Wait(base::Duration timeout) const {
    if (s_->f.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return s_->f.get();
  }

 private:
  struct State {
    std::promise<T> p;
    std::future<T> f = p.get_future();
    std::atomic<bool> set{false};
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

QBluetoothUuid uuidOf(const std::string& text) {
  return QBluetoothUuid(QUuid(QString::fromStdString(text)));
}

std::string textOf(const QBluetoothUuid& uuid) {
  return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The platform's own identification: the address on Linux, a UUID where addresses are hidden.
std::string idOf(const QBluetoothDeviceInfo& info) {
  if (!info.address().isNull()) return info.address().toString().toStdString();
  return info.deviceUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Held while a call is queued to a QtThread and taken by the call before it runs.
std::mutex handOffMu;

// Runs Qt objects on a thread of their own with an event loop.
class QtThread {
 public:
  QtThread() {
    thread_.start();
    ctx_ = new QObject;
    ctx_->moveToThread(&thread_);
  }
  ~QtThread() {
    Run([this] { delete ctx_; });
    thread_.quit();
    thread_.wait();
  }
  QObject* Context() const { return ctx_; }

  // Runs `fn` on the Qt thread and returns its result.
  template <class F>
  auto Run(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (QThread::currentThread() == &thread_) return fn();
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    // Qt's event queue orders the run after the post, but ThreadSanitizer cannot see into Qt:
    // the run takes the lock the post is made under, which gives it that order in plain view.
    {
      std::lock_guard posting(handOffMu);
      QMetaObject::invokeMethod(
          ctx_,
          [&task] {
            { std::lock_guard posted(handOffMu); }
            task();
          },
          Qt::QueuedConnection);
    }
    return result.get();
  }

 private:
  QThread thread_;
  QObject* ctx_ = nullptr;
};

class QtDevice : public BLEDevice {
 public:
  QtDevice(std::shared_ptr<QtThread> qt, QLowEnergyController* controller, QtCentralTimings timings)
      : qt_(std::move(qt)), controller_(controller), timings_(timings) {}
  ~QtDevice() override { Disconnect(); }

  base::Result<std::vector<std::string>> DiscoverServices(const std::string& uuid) override {
    OneShot<base::Status> finished;
    qt_->Run([&] {
      QObject::connect(controller_, &QLowEnergyController::discoveryFinished, qt_->Context(),
                       [finished] { finished.Set({}); });
      QObject::connect(controller_, &QLowEnergyController::errorOccurred, qt_->Context(),
                       [this, finished](QLowEnergyController::Error) {
                         finished.Set(base::Fail(controller_->errorString().toStdString()));
                       });
      controller_->discoverServices();
    });
    auto st = finished.Wait(timings_.Discover);
    if (!st) return base::Fail("timed out");
    if (!*st) return base::Fail(st->error());
    return qt_->Run([&] {
      std::vector<std::string> out;
      for (const auto& s : controller_->services()) {
        if (s == uuidOf(uuid)) out.push_back(textOf(s));
      }
      return out;
    });
  }

  base::Result<std::vector<std::string>> DiscoverCharacteristics(
      const std::string& service, const std::vector<std::string>& uuids) override {
    OneShot<base::Status> discovered;
    bool created = qt_->Run([&] {
      service_ = controller_->createServiceObject(uuidOf(service), qt_->Context());
      if (!service_) return false;
      QObject::connect(service_, &QLowEnergyService::stateChanged, qt_->Context(),
                       [discovered](QLowEnergyService::ServiceState s) {
                         if (s == QLowEnergyService::RemoteServiceDiscovered) discovered.Set({});
                       });
      QObject::connect(service_, &QLowEnergyService::errorOccurred, qt_->Context(),
                       [discovered](QLowEnergyService::ServiceError e) {
                         discovered.Set(base::Fail(fmt::format("service error {}", int(e))));
                       });
      QObject::connect(
          service_, &QLowEnergyService::characteristicChanged, qt_->Context(),
          [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
            if (c.uuid() != notifyUUID_ || !onValue_) return;
            onValue_(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.constData()),
                                              static_cast<size_t>(value.size())));
          });
      service_->discoverDetails();
      return true;
    });
    if (!created) return base::Fail("the gateway does not offer the service");
    auto st = discovered.Wait(timings_.Discover);
    if (!st) return base::Fail("timed out");
    if (!*st) return base::Fail(st->error());
    return qt_->Run([&] {
      std::vector<std::string> out;
      for (const auto& c : service_->characteristics()) {
        for (const auto& u : uuids) {
          if (c.uuid() == uuidOf(u)) out.push_back(textOf(c.uuid()));
        }
      }
      return out;
    });
  }

  base::Status EnableNotifications(const std::string& characteristic,
                                   std::function<void(std::span<const uint8_t>)> onValue) override {
    OneShot<base::Status> written;
    std::optional<base::Error> err = qt_->Run([&]() -> std::optional<base::Error> {
      auto c = service_->characteristic(uuidOf(characteristic));
      auto cccd = c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
      if (!c.isValid() || !cccd.isValid())
        return base::Error("the TX characteristic cannot notify");
      notifyUUID_ = c.uuid();
      onValue_ = std::move(onValue);
      auto ok = QObject::connect(
          service_, &QLowEnergyService::descriptorWritten, qt_->Context(),
          [written](const QLowEnergyDescriptor&, const QByteArray&) { written.Set({}); });
      auto failed =
          QObject::connect(service_, &QLowEnergyService::errorOccurred, qt_->Context(),
                           [written](QLowEnergyService::ServiceError e) {
                             written.Set(base::Fail(fmt::format("service error {}", int(e))));
                           });
      pending_ = {ok, failed};
      service_->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDEnableNotification);
      return std::nullopt;
    });
    if (err) return base::Fail(*err);
    auto st = written.Wait(timings_.Write);
    dropPending();
    if (!st) return base::Fail("timed out");
    return *st;
  }

  base::Status WriteWithResponse(const std::string& characteristic,
                                 std::span<const uint8_t> value) override {
    OneShot<base::Status> written;
    QByteArray bytes(reinterpret_cast<const char*>(value.data()),
                     static_cast<qsizetype>(value.size()));
    bool started = qt_->Run([&] {
      if (!service_) return false;
      auto c = service_->characteristic(uuidOf(characteristic));
      if (!c.isValid()) return false;
      auto ok = QObject::connect(
          service_, &QLowEnergyService::characteristicWritten, qt_->Context(),
          [written](const QLowEnergyCharacteristic&, const QByteArray&) { written.Set({}); });
      auto failed = QObject::connect(
          service_, &QLowEnergyService::errorOccurred, qt_->Context(),
          [written](QLowEnergyService::ServiceError e) {
            written.Set(base::Fail(fmt::format("write failed (service error {})", int(e))));
          });
      pending_ = {ok, failed};
      service_->writeCharacteristic(c, bytes, QLowEnergyService::WriteWithResponse);
      return true;
    });
    if (!started) return base::Fail("write failed: the RX characteristic is gone");
    auto st = written.Wait(timings_.Write);
    dropPending();
    if (!st) return base::Fail("write timed out");
    return *st;
  }

  void Disconnect() override {
    qt_->Run([this] {
      onValue_ = nullptr;
      if (!controller_) return;
      delete service_;
      service_ = nullptr;
      controller_->disconnectFromDevice();
      delete controller_;
      controller_ = nullptr;
    });
  }

 private:
  void dropPending() {
    qt_->Run([this] {
      for (auto& c : pending_) QObject::disconnect(c);
      pending_.clear();
    });
  }

  std::shared_ptr<QtThread> qt_;
  // Everything below is touched on the Qt thread only.
  QLowEnergyController* controller_;
  QLowEnergyService* service_ = nullptr;
  QBluetoothUuid notifyUUID_;
  std::function<void(std::span<const uint8_t>)> onValue_;
  std::vector<QMetaObject::Connection> pending_;
  QtCentralTimings timings_;
};

class QtCentral : public BLECentral {
 public:
  explicit QtCentral(QtCentralTimings timings) : timings_(timings) {}

  base::Status Enable() override {
    if (QCoreApplication::instance() == nullptr) {
      return base::Fail("Bluetooth needs the program's Qt application object");
    }
    qt_ = std::make_shared<QtThread>();
    return qt_->Run([]() -> base::Status {
      QBluetoothLocalDevice local;
      if (!local.isValid()) return base::Fail("no Bluetooth adapter found");
      if (local.hostMode() == QBluetoothLocalDevice::HostPoweredOff) local.powerOn();
      return {};
    });
  }

  base::Status Scan(const base::Context& until,
                    std::function<void(const Advertisement&)> onAdvert) override {
    if (!qt_) return base::Fail("Bluetooth is not enabled");
    OneShot<base::Status> ended;
    QBluetoothDeviceDiscoveryAgent* agent = qt_->Run([&] {
      auto* a = new QBluetoothDeviceDiscoveryAgent(qt_->Context());
      a->setLowEnergyDiscoveryTimeout(0);  // until stopped
      auto report = [this, onAdvert](const QBluetoothDeviceInfo& info) {
        Advertisement ad;
        ad.ID = ad.Address = idOf(info);
        ad.LocalName = info.name().toStdString();
        ad.RSSI = info.rssi();
        ad.HasUARTService = info.serviceUuids().contains(uuidOf(uartServiceUUID));
        {
          std::lock_guard lock(mu_);
          known_.insert_or_assign(ad.Address, info);
        }
        onAdvert(ad);
      };
      QObject::connect(a, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, qt_->Context(),
                       report);
      QObject::connect(a, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, qt_->Context(),
                       [report](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) {
                         report(info);
                       });
      QObject::connect(a, &QBluetoothDeviceDiscoveryAgent::finished, qt_->Context(),
                       [ended] { ended.Set({}); });
      QObject::connect(a, &QBluetoothDeviceDiscoveryAgent::errorOccurred, qt_->Context(),
                       [a, ended](QBluetoothDeviceDiscoveryAgent::Error) {
                         ended.Set(base::Fail(a->errorString().toStdString()));
                       });
      a->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
      return a;
    });
    std::optional<base::Status> st;
    while (!until.Done() && !(st = ended.Wait(std::chrono::milliseconds(100)))) {
    }
    qt_->Run([agent] {
      agent->stop();
      delete agent;
    });
    if (st && !*st) return *st;
    return {};
  }

  void SetConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::make_shared<ConnectionHandler>(std::move(handler));
  }

  base::Result<std::unique_ptr<BLEDevice>> Connect(const std::string& address) override {
    if (!qt_) return base::Fail("Bluetooth is not enabled");
    QBluetoothDeviceInfo info;
    {
      std::lock_guard lock(mu_);
      if (auto it = known_.find(address); it != known_.end()) info = it->second;
    }
    if (!info.isValid()) {
      info = QBluetoothDeviceInfo(QBluetoothAddress(QString::fromStdString(address)), QString(), 0);
      info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    }
    OneShot<base::Status> connected;
    QLowEnergyController* controller = qt_->Run([&] {
      auto* c = QLowEnergyController::createCentral(info);
      auto report = [this, address](bool up) {
        std::shared_ptr<ConnectionHandler> h;
        {
          std::lock_guard lock(mu_);
          h = handler_;
        }
        if (h && *h) (*h)(address, up);
      };
      QObject::connect(c, &QLowEnergyController::connected, qt_->Context(), [connected, report] {
        connected.Set({});
        report(true);
      });
      QObject::connect(c, &QLowEnergyController::disconnected, qt_->Context(),
                       [report] { report(false); });
      QObject::connect(c, &QLowEnergyController::errorOccurred, qt_->Context(),
                       [c, connected](QLowEnergyController::Error) {
                         connected.Set(base::Fail(c->errorString().toStdString()));
                       });
      c->connectToDevice();
      return c;
    });
    auto st = connected.Wait(timings_.Connect);
    if (!st || !*st) {
      qt_->Run([controller] { delete controller; });
      if (!st) return base::Fail("timed out");
      return base::Fail(st->error());
    }
    return std::unique_ptr<BLEDevice>(new QtDevice(qt_, controller, timings_));
  }

 private:
  QtCentralTimings timings_;
  std::shared_ptr<QtThread> qt_;  // set once by Enable, which the adapter calls first and once
  std::mutex mu_;
  std::shared_ptr<ConnectionHandler> handler_;         // guarded by mu_
  std::map<std::string, QBluetoothDeviceInfo> known_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<BLECentral> NewQtCentral(QtCentralTimings timings) {
  return std::make_shared<QtCentral>(timings);
}

}  // namespace tavix::sensormesh::ble
