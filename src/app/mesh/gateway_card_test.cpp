// The gateway card against the fake radio on a pseudo-terminal, with the real connect loop and
// serial link: whatever moment the tab opens at, the card ends up showing the link as it is.
#include <gtest/gtest.h>

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/mesh/mesh_workspace.h"
#include "app/relay/pump_support_test.h"
#include "app/testing/mesh_column_test.h"
#include "app/testing/widget_finders_test.h"
#include "appcore/mesh_conn_state.h"
#include "fixtures/mesh_radio/fake_radio.h"
#include "fixtures/wait.h"

namespace tavix::app {
namespace {

using namespace std::chrono_literals;
using testing::buttonWithText;
using testing::click;
using testing::meshColumnWindow;
using testing::meshColumnWithRadio;
using testing::pumpUntil;
using testing::showsText;
namespace radio = tavix::testing::mesh;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The card's words, button and self GPS strip for the link as it is at this moment.
bool cardShowsTheLink(meshColumnWindow& w) {
  const auto in = w.u.meshGateway->connInputs();
  const auto v = appcore::meshConnState(in);
  const auto self = w.u.meshGateway->meshModel()->SelfNode();
  QWidget* card = w.mesh().gatewayHost();
  return showsText(card, q(v.word)) && showsText(card, q(v.sub)) &&
         showsText(card, q(appcore::meshHeroAction(v.state, in.bleScanning).label)) &&
         showsText(card, "SELF GPS") == appcore::showSelfStrip(v, self);
}

appcore::meshConn linkState(meshColumnWindow& w) { return w.u.meshGateway->connView().state; }

// The tab opens at each moment of the link coming up (and going away), and the link moves on by
// one step right after the card has read its state: between that reading and whatever the card
// does next. The card must still come to show the link as it is, within the refresh's bound.
TEST(GatewayCard, FollowsTheLinkWhateverMomentTheTabOpensAt) {
  meshColumnWithRadio rig;
  auto& [gateway, gate, w] = rig;
  auto& model = *w.u.meshGateway->meshModel();

  std::function<void()> step;  // run once, at the next reading of the link state
  w.mesh().hooks.afterStateRead = [&] {
    if (auto run = std::exchange(step, nullptr)) run();
  };
  radio::SelfInfoFields placed;
  placed.lat = 54.3201;
  placed.lon = 10.1402;
  struct moment {
    const char* at;                 // what the link is doing when the tab opens
    std::function<void()> change;   // the next step of the link
    std::function<bool()> reached;  // that step has taken effect
  };
  const moment moments[] = {
      {"paused, never linked", [&] { w.mesh().meshReconnect(); }, [&] { return gate->holding(); }},
      {"scanning", [&] { gate->pass(); },
       [&] {
         // The radio has answered the handshake, so nothing of it arrives later by itself.
         return linkState(w) == appcore::meshConn::kConnected && model.SelfRadio().has_value();
       }},
      {"linked, position unknown", [&] { gateway.Push(radio::SelfInfoPayload(placed)); },
       [&] {
         const auto self = model.SelfNode();
         return self && self->HasPos;
       }},
      {"linked, position known", [&] { gateway.Vanish(); },
       [&] { return linkState(w) != appcore::meshConn::kConnected; }},
  };
  for (const moment& m : moments) {
    bool reached = false;
    step = [&] {
      m.change();
      reached = tavix::testing::WaitUntil(m.reached);
    };
    w.open();
    ASSERT_TRUE(reached) << m.at;  // the step ran, inside the card's build
    EXPECT_TRUE(pumpUntil([&] { return cardShowsTheLink(w); }, 5s))
        << "opened while " << m.at << "; the link is now " << appcore::meshConnName(linkState(w));
  }
}

// A Reconnect pressed on a card the link has overtaken (the link came back before the card was
// redrawn) leaves the running link shown, not a search that lasts as long as the link.
TEST(GatewayCard, AReconnectPressedAfterTheLinkCameBackLeavesTheLinkShown) {
  meshColumnWithRadio rig;
  auto& [gateway, gate, w] = rig;
  w.open();
  QWidget* card = w.mesh().gatewayHost();
  w.mesh().meshReconnect();
  gate->pass();
  ASSERT_TRUE(pumpUntil(
      [&] { return linkState(w) == appcore::meshConn::kConnected && cardShowsTheLink(w); }));
  click(buttonWithText(card, "Disconnect"));
  ASSERT_TRUE(pumpUntil([&] { return buttonWithText(card, "Reconnect") != nullptr; }));

  // No event is handled from here to the press, so no refresh redraws the card meanwhile. Clearing
  // the pause stands for whatever brought the link back before the card caught up.
  const QPointer<QWidget> stale = buttonWithText(card, "Reconnect");
  w.link().paused = false;
  gate->pass();
  ASSERT_TRUE(
      tavix::testing::WaitUntil([&] { return linkState(w) == appcore::meshConn::kConnected; }));
  ASSERT_TRUE(stale && stale->isVisible());
  click(stale);

  EXPECT_TRUE(pumpUntil(
      [&] { return linkState(w) == appcore::meshConn::kConnected && cardShowsTheLink(w); }, 5s))
      << "the link is now " << appcore::meshConnName(linkState(w));
  EXPECT_EQ(w.u.meshGateway->meshModel()->SourceStr(), "gateway " + gateway.SlavePath());
}

}  // namespace
}  // namespace tavix::app
