// Texts of the mesh tab that name the link's state: each shows only while its state is true.
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "app/mesh/mesh_workspace.h"
#include "app/relay/pump_support_test.h"
#include "app/testing/mesh_column_test.h"
#include "app/testing/widget_finders_test.h"
#include "appcore/mesh_link_state.h"

namespace tavix::app {
namespace {

using testing::buttonWithText;
using testing::click;
using testing::meshColumnWindow;
using testing::meshColumnWithRadio;
using testing::pumpUntil;
using testing::showsText;

// With Bluetooth chosen the node pane never tells the user to plug in a USB cable; with USB
// chosen it still does.
TEST(MeshLinkTexts, TheNodePaneNamesTheTransportChosen) {
  meshColumnWindow w;
  const std::unique_ptr<QWidget> pane(w.mesh().meshNodeTable());
  pane->show();
  const QString plugIn =
      QStringLiteral("Connect the USB companion node to observe the sensor mesh.");
  const QString probing = QStringLiteral("Probing USB serial ports");
  const QString pickOne = QStringLiteral("Select a gateway to connect over Bluetooth.");
  ASSERT_TRUE(pumpUntil([&] { return showsText(pane.get(), plugIn); }));

  // What choosing "Bluetooth" does to the link, without the scan of this machine's adapter.
  appcore::selectBLETransport(w.link());
  EXPECT_TRUE(pumpUntil([&] {
    return showsText(pane.get(), pickOne) && !showsText(pane.get(), plugIn) &&
           !showsText(pane.get(), probing);
  }));

  appcore::selectUSBTransport(w.link(), w.u.meshGateway->meshModel().get());
  EXPECT_TRUE(
      pumpUntil([&] { return showsText(pane.get(), probing) && !showsText(pane.get(), pickOne); }));
}

// After the user's own Disconnect the card reads as a paused link with Reconnect, also when the
// link was started by auto-connect and never by a press; it never reads as a gateway that was
// never connected.
TEST(MeshLinkTexts, AfterTheUsersDisconnectTheCardSaysThePauseIsTheirs) {
  meshColumnWithRadio rig;
  auto& [gateway, gate, w] = rig;
  w.link().paused = false;  // as auto-connect starts it
  w.open();
  gate->pass();
  QWidget* card = w.mesh().gatewayHost();
  ASSERT_TRUE(pumpUntil([&] { return buttonWithText(card, "Disconnect") != nullptr; }));

  click(buttonWithText(card, "Disconnect"));
  EXPECT_TRUE(pumpUntil([&] {
    return showsText(card, "USB link paused — reconnect the companion node.") &&
           buttonWithText(card, "Reconnect") != nullptr;
  }));
  EXPECT_FALSE(showsText(card, "Connect the companion node over USB to begin."));
}

}  // namespace
}  // namespace tavix::app
