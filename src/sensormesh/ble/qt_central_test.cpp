// The Qt layer as far as a machine without a Bluetooth adapter allows: the central's own thread
// starts and stops, enabling fails with a clear error (once, cached for the process's adapter),
// and scans and links then fail with that error without touching the platform again.
#include "sensormesh/ble/qt_central.h"

#include <gtest/gtest.h>

#include <QBluetoothLocalDevice>
#include <QCoreApplication>

#include "sensormesh/ble/default_adapter.h"

namespace tavix::sensormesh::ble {
namespace {

TEST(QtCentral, NeedsTheApplicationObject) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  auto central = NewQtCentral();
  auto st = central->Enable();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Bluetooth needs the program's Qt application object");
}

TEST(QtCentral, WithoutAnAdapterEveryUseFailsWithTheEnableError) {
  int argc = 1;
  char name[] = "tavix_sensormesh_ble_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  if (QBluetoothLocalDevice().isValid()) {
    GTEST_SKIP() << "this machine has a Bluetooth adapter; the no-adapter path cannot be shown";
  }

  auto st = enableBLE();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no Bluetooth adapter found");
  auto scan = ScanBLE(std::chrono::milliseconds(50));
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().Message(), "enable BLE adapter: no Bluetooth adapter found");
  GatewayPeer peer{"gw", -60, "AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"};
  auto run = RunBLE(
      std::make_shared<CompanionLink>(), peer, NewModel(), [](const Frame&) {},
      base::Context::Background());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(), "enable BLE adapter: no Bluetooth adapter found");

  // A central of its own, used directly, still fails cleanly and shuts its thread down.
  auto central = NewQtCentral();
  EXPECT_FALSE(central->Enable());
}

}  // namespace
}  // namespace tavix::sensormesh::ble
