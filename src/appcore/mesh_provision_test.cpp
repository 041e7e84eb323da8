#include "appcore/mesh_provision.h"

#include <gtest/gtest.h>

#include "base/task_group.h"
#include "fixtures/mesh_radio/fake_radio.h"
#include "sensormesh/link.h"
#include "sensormesh/serial_link.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;

// The values stand in field order: 868.1 MHz, 125 kHz, spreading factor 9, coding rate 4/5, a poll
// every 8 s.
const radioSettings kLive{868.1, 125, 9, 5, 8};
constexpr auto kGateway = provisionTarget::kGateway;
constexpr auto kBeacon = provisionTarget::kBeacon;

TEST(MeshProvision, Bands) {
  // Both edges of a band belong to it, so 870 is still EU 868 while 870.1 is not. A positive
  // frequency in no band gives "band ?", whereas zero, a negative value and NaN give a bare "?".
  const std::pair<double, const char*> cases[] = {
      {863, "EU 868"}, {870, "EU 868"}, {870.1, "band ?"}, {0, "?"},        {-5, "?"},
      {435, "433"},    {510, "CN 470"}, {902, "US 915"},   {928, "US 915"}, {NAN, "?"},
  };
  for (auto [f, want] : cases) EXPECT_EQ(meshBand(f), want) << f;
}

TEST(MeshProvision, OptionsFollowTheLiveValues) {
  auto eu = meshFreqOptions(868.1);
  EXPECT_EQ(eu.labels.size(), 14u);
  EXPECT_EQ(freqLabelFor(868.1, eu.byLabel, eu.labels), "EU 868 · 868.1");
  // 869.618 is not among the 14 presets, so it is added at the front and the list grows to 15. A
  // live value of 0 means unknown and adds nothing.
  auto odd = meshFreqOptions(869.618);
  ASSERT_EQ(odd.labels.size(), 15u);
  EXPECT_EQ(odd.labels[0], "EU 868 · 869.618");
  auto none = meshFreqOptions(0);
  EXPECT_EQ(none.labels.size(), 14u);
  EXPECT_EQ(freqLabelFor(0, none.byLabel, none.labels), "");
  EXPECT_EQ(freqLabelFor(915, eu.byLabel, eu.labels), "US 915 · 915.0");
  // A live value that is not on offer goes to the front, so the form can show what the radio
  // really uses; one already on offer leaves the list unchanged.
  EXPECT_EQ(optsWithLive(meshBWOpts, trimNum(41.7)),
            (std::vector<std::string>{"41.7", "62.5", "125", "250", "500"}));
  EXPECT_EQ(optsWithLive(meshSFOpts, "5").front(), "5");
  EXPECT_EQ(optsWithLive(meshSFOpts, "9"), meshSFOpts);
  EXPECT_EQ(parseCR("4/7"), 7);
  EXPECT_EQ(parseCR(" 6 "), 6);
  // Text that is no coding rate yields 0 rather than an error.
  EXPECT_EQ(parseCR("4/x"), 0);
}

TEST(MeshProvision, ApplyActionsAndWarnings) {
  struct Case {
    const char* name;
    radioSettings form;
    bool confirmed;
    applyAction want;
  };
  // Copies the live settings and lets the caller alter them, so each case differs from kLive only
  // in what it names.
  auto with = [](auto set) {
    radioSettings s = kLive;
    set(s);
    return s;
  };
  // Coding rate and interval go through on the first press, while frequency and spreading factor
  // need a confirmed one. An invalid frequency stays a no-op even when confirmed.
  const Case cases[] = {
      {"no change", kLive, false, applyNoop},
      {"invalid frequency", with([](auto& s) { s.freqMHz = 0; }), true, applyNoop},
      {"coding rate only", with([](auto& s) { s.cr = 7; }), false, applyProceed},
      {"interval only", with([](auto& s) { s.interval = 30; }), false, applyProceed},
      {"frequency, first press", with([](auto& s) { s.freqMHz = 869.525; }), false,
       applyArmConfirm},
      {"spreading factor, confirmed", with([](auto& s) { s.sf = 11; }), true, applyProceed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nextApplyAction(kLive, c.form, c.confirmed), c.want) << c.name;

  auto cr = with([](auto& s) { s.cr = 7; });
  // The form comes first and the live settings second, yet the row lists the live value as old and
  // the form's as new.
  EXPECT_EQ(diff(cr, kLive), (std::vector<diffRow>{{"Coding rate", "4/5", "4/7"}}));
  EXPECT_FALSE(meshChangeWarning(kGateway, kLive, cr, true));
  EXPECT_TRUE(meshChangeWarning(kBeacon, kLive, cr, true)->starts_with("Gateway-only:"));
  // 868.3 stays inside EU 868 and gets the general modulation warning; 915 leaves the band, so the
  // text names both bands instead.
  EXPECT_TRUE(meshChangeWarning(kGateway, kLive, with([](auto& s) { s.freqMHz = 868.3; }), true)
                  ->starts_with("Changes the LoRa modulation"));
  EXPECT_EQ(*meshChangeWarning(kGateway, kLive, with([](auto& s) { s.freqMHz = 915; }), true),
            "Band change: EU 868 → US 915. Every beacon/repeater stays on EU 868 and stops being "
            "heard until each is reconfigured onto the new band.");
}

TEST(MeshProvision, ApplyBytes) {
  const radioSettings s{869.525, 250, 11, 5, 8};
  // After 0x3C comes the body length 11, low byte first. In the body, 95 44 0D 00 is 869525 (kHz)
  // and 90 D0 03 00 is 250000 (Hz), both little-endian, then spreading factor 11 and coding rate
  // 5. The interval of 8 is not sent.
  EXPECT_EQ(radioApplyBytes(kGateway, s),
            (sensormesh::Bytes{0x3C, 0x0B, 0x00, 0x0B, 0x95, 0x44, 0x0D, 0x00, 0x90, 0xD0, 0x03,
                               0x00, 0x0B, 0x05}));
  const std::string beacon = "set radio 869.525,250,11,5\r\n";
  EXPECT_EQ(radioApplyBytes(kBeacon, s), sensormesh::Bytes(beacon.begin(), beacon.end()));
}

TEST(MeshProvision, TwoPressFlowAndAQueueThatIsFull) {
  provisionForm f;
  f.live = kLive;
  f.form = kLive;
  f.form.freqMHz = 868.3;
  int poll = 8;
  std::vector<sensormesh::Bytes> sent;
  bool queueFree = true;
  auto send = [&](sensormesh::Bytes b) {
    if (!queueFree) return false;
    sent.push_back(std::move(b));
    return true;
  };
  // No interval in this test is -1, so the value shows that setPoll has not been called.
  int linkPoll = -1;
  auto setPoll = [&](int s) { linkPoll = s; };

  EXPECT_EQ(applyButtonFor(f), (applyButton{"Confirm change & apply", "high", true}));
  EXPECT_FALSE(pressApply(f, send, setPoll, poll));  // arms
  // Arming changes only the emphasis; the label is the same before and after the first press.
  EXPECT_EQ(applyButtonFor(f), (applyButton{"Confirm change & apply", "danger", true}));

  queueFree = false;
  // An edit to the interval after arming must not cost the confirmation: the next press tries to
  // send instead of arming again.
  f.form.interval = 0;
  EXPECT_FALSE(pressApply(f, send, setPoll, poll));
  EXPECT_FALSE(f.applyErr.empty());
  EXPECT_FALSE(f.applied);
  EXPECT_EQ(f.live, kLive);  // nothing moved
  EXPECT_EQ(linkPoll, -1);

  queueFree = true;
  // The confirmation also outlasts the failed send, so one more press is enough.
  EXPECT_TRUE(pressApply(f, send, setPoll, poll));
  EXPECT_TRUE(f.applyErr.empty());
  // Neither the arming press nor the refused one left bytes behind.
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(f.live, f.form);
  EXPECT_EQ(poll, 0);  // as entered; the link itself keeps at least 1 s
  EXPECT_EQ(linkPoll, 0);
  EXPECT_EQ(applyButtonFor(f), (applyButton{"Applied ✓", "high", true}));
  // Live and form are equal by now, so once the applied mark is gone there is nothing to apply and
  // the button is disabled.
  f.applied = false;
  EXPECT_EQ(applyButtonFor(f), (applyButton{"Apply", "high", false}));
}

TEST(MeshProvision, ApplyReachesTheRadioOverTheLink) {
  tavix::testing::mesh::FakeRadio radio;
  auto model = sensormesh::NewModel();
  auto [stop, cancel] = base::Context::WithCancel(base::Context::Background());
  auto link = std::make_shared<sensormesh::CompanionLink>();
  base::TaskGroup tasks;
  // The task follows its own copy of `stop`, not the group's context, so the cancel() at the end
  // is what tells the serial run to finish.
  tasks.Go([&, stop = stop](const base::Context&) {
    (void)sensormesh::RunSerialStop(
        link, radio.SlavePath(), 115200, model, [](const sensormesh::Frame&) {}, stop);
  });
  provisionForm f;
  f.live = kLive;
  f.form = {869.525, 250, 11, 5, 8};
  f.confirmed = true;
  int poll = 8;
  ASSERT_TRUE(pressApply(
      f, [&](sensormesh::Bytes b) { return link->Send(std::move(b)); }, [](int) {}, poll));
  // The same body as in ApplyBytes without its three leading bytes, since the fake radio hands
  // back bodies only.
  const sensormesh::Bytes body = {0x0B, 0x95, 0x44, 0x0D, 0x00, 0x90, 0xD0, 0x03, 0x00, 0x0B, 0x05};
  // The link writes on another task, so the test waits, and accepts the body anywhere among those
  // received.
  EXPECT_TRUE(radio.WaitReceived(
      [&](const auto& got) { return std::find(got.begin(), got.end(), body) != got.end(); }));
  cancel();
}

}  // namespace
}  // namespace tavix::appcore
