/*
 * Compares edited radio settings with the live ones and carries a change through to sending. diff
 * lists the changed fields, and nextApplyAction turns that and the confirmed flag into do nothing,
 * ask for confirmation or proceed. applyButtonFor and pressApply both use that decision, so the
 * button's look matches what a press does. Changing frequency, bandwidth or spreading factor takes
 * two presses: the first sets confirmed in the form, the second sends. The remaining functions
 * format numbers and build the choice lists.
 */
#include "appcore/mesh_provision.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "sensormesh/commands.h"

namespace tavix::appcore {

const std::vector<meshFreqGroup>& meshFreqGroups() {
  // Built once on the first call; the returned reference stays valid afterwards.
  static const std::vector<meshFreqGroup> groups = {
      {"EU 868", {"868.1", "868.3", "868.5", "869.525", "869.6"}},
      {"US 915", {"902.3", "905.0", "915.0", "923.3", "927.0"}},
      {"433", {"433.175", "434.0"}},
      {"CN 470", {"470.3", "486.3"}},
  };
  return groups;
}

std::string trimNum(double f) {
  char buf[512];
  // Without a precision, to_chars writes the shortest digits that read back as the same double:
  // 869.525 stays 869.525 and 868.0 becomes 868. The fixed format keeps exponents out.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : fmt::format("{}", f);
}

std::string fmtUnit(double f, std::string_view unit) {
  return trimNum(f) + " " + std::string(unit);
}

std::string crDisplay(int cr) { return "4/" + std::to_string(cr); }

int parseCR(std::string_view text) {
  // Accepts both "4/5" and a bare "5"; each gives 5.
  if (auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(slash + 1);
  text = base::TrimSpace(text);
  int v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number that fits an int; empty text, "5x" or an overflow gives 0.
  return r.ec == std::errc() && r.ptr == text.data() + text.size() ? v : 0;
}

std::string meshBand(double f) {
  // Written as a negation so that NaN is caught here along with zero and negative values.
  if (!(f > 0)) return "?";
  if (f >= 863 && f <= 870) return "EU 868";
  if (f >= 902 && f <= 928) return "US 915";
  if (f >= 433 && f <= 435) return "433";
  if (f >= 470 && f <= 510) return "CN 470";
  return "band ?";
}

bool bandChanged(const radioSettings& live, const radioSettings& s) {
  return meshBand(s.freqMHz) != meshBand(live.freqMHz);
}

bool meshParamsChanged(const radioSettings& live, const radioSettings& s) {
  // Coding rate and interval are not compared, so changing only those needs no confirmation.
  return s.freqMHz != live.freqMHz || s.sf != live.sf || s.bwKHz != live.bwKHz;
}

// The edited settings come first here, the reverse of the neighbouring functions; swapping the
// arguments would swap the old and new values in each row.
std::vector<diffRow> diff(const radioSettings& s, const radioSettings& live) {
  std::vector<diffRow> rows;
  if (s.freqMHz != live.freqMHz) {
    rows.push_back({"Frequency", fmtUnit(live.freqMHz, "MHz"), fmtUnit(s.freqMHz, "MHz")});
  }
  if (s.bwKHz != live.bwKHz) {
    rows.push_back({"Bandwidth", fmtUnit(live.bwKHz, "kHz"), fmtUnit(s.bwKHz, "kHz")});
  }
  if (s.sf != live.sf) {
    rows.push_back(
        {"Spreading factor", "SF" + std::to_string(live.sf), "SF" + std::to_string(s.sf)});
  }
  if (s.cr != live.cr) rows.push_back({"Coding rate", crDisplay(live.cr), crDisplay(s.cr)});
  if (s.interval != live.interval) {
    rows.push_back({"Telemetry interval", std::to_string(live.interval) + "s",
                    std::to_string(s.interval) + "s"});
  }
  return rows;
}

std::optional<std::string> meshChangeWarning(provisionTarget target, const radioSettings& live,
                                             const radioSettings& form, bool hasDiff) {
  if (!hasDiff) return std::nullopt;
  // This notice appears for any difference, a changed interval included, while a gateway is warned
  // only when meshParamsChanged holds.
  if (target != provisionTarget::kGateway) {
    return "Gateway-only: radio params do NOT propagate over the mesh. To change a beacon or "
           "repeater, connect to that board directly (USB) and reconfigure/re-flash it — applying "
           "here will not reach a field node.";
  }
  if (!meshParamsChanged(live, form)) return std::nullopt;
  if (!bandChanged(live, form)) {
    return "Changes the LoRa modulation (SF/BW/CR). The gateway can only talk to nodes on the SAME "
           "params, so every beacon/repeater must be reconfigured to match or they go unreachable "
           "(a split mesh).";
  }
  return fmt::format(
      "Band change: {} → {}. Every beacon/repeater stays on {} and stops being heard until each "
      "is reconfigured onto the new band.",
      meshBand(live.freqMHz), meshBand(form.freqMHz), meshBand(live.freqMHz));
}

applyAction nextApplyAction(const radioSettings& live, const radioSettings& form, bool confirmed) {
  // An invalid frequency is treated like an unchanged form, so it can neither be confirmed nor
  // sent.
  if (diff(form, live).empty() || !form.freqValid()) return applyNoop;
  if (!meshParamsChanged(live, form) || confirmed) return applyProceed;
  return applyArmConfirm;
}

sensormesh::Bytes radioApplyBytes(provisionTarget target, const radioSettings& s) {
  // A beacon takes a text command, such as "set radio 869.525,250,10,5"; other targets take the
  // binary one, where sf and cr are narrowed to a byte and so must lie within 0 to 255.
  if (target == provisionTarget::kBeacon) {
    return sensormesh::CliCmd(
        fmt::format("set radio {},{},{},{}", trimNum(s.freqMHz), trimNum(s.bwKHz), s.sf, s.cr));
  }
  return sensormesh::CmdSetRadioParams(s.freqMHz, s.bwKHz, static_cast<uint8_t>(s.sf),
                                       static_cast<uint8_t>(s.cr));
}

meshFreqOptions_t meshFreqOptions(double liveMHz) {
  meshFreqOptions_t o;
  bool liveListed = false;
  for (const auto& g : meshFreqGroups()) {
    for (const char* f : g.freqs) {
      const std::string label = std::string(g.band) + " · " + f;
      const double v = std::strtod(f, nullptr);
      o.labels.push_back(label);
      o.byLabel[label] = v;
      liveListed = liveListed || v == liveMHz;
    }
  }
  // A live frequency outside the list is put first so that it can still be selected: 867.5 adds
  // "EU 868 · 867.5". Zero or less adds nothing.
  if (!liveListed && liveMHz > 0) {
    const std::string label = meshBand(liveMHz) + " · " + trimNum(liveMHz);
    o.byLabel[label] = liveMHz;
    o.labels.insert(o.labels.begin(), label);
  }
  return o;
}

std::vector<std::string> optsWithLive(const std::vector<std::string>& opts,
                                      const std::string& liveVal) {
  if (std::find(opts.begin(), opts.end(), liveVal) != opts.end()) return opts;
  std::vector<std::string> out = {liveVal};
  out.insert(out.end(), opts.begin(), opts.end());
  return out;
}

std::string freqLabelFor(double f, const std::map<std::string, double>& byLabel,
                         const std::vector<std::string>& opts) {
  for (const auto& label : opts) {
    auto it = byLabel.find(label);
    // Exact comparison finds a frequency taken from this same map; when nothing matches, the
    // result is an empty string.
    if (it != byLabel.end() && it->second == f) return label;
  }
  return {};
}

radioSettings liveRadioSettings(const sensormesh::SelfInfo& si, int intervalSec) {
  return {si.FreqMHz, si.BWkHz, si.SF, si.CR, intervalSec};
}

applyButton applyButtonFor(const provisionForm& f) {
  const auto rows = diff(f.form, f.live);
  const bool split =
      f.target == provisionTarget::kGateway && meshParamsChanged(f.live, f.form) && !rows.empty();
  const auto action = nextApplyAction(f.live, f.form, f.confirmed);
  applyButton b;
  b.label = rows.empty() ? "Apply" : fmt::format("Apply ({})", rows.size());
  if (f.applied) {
    // Takes precedence over the other labels for as long as applied stays set.
    b.label = "Applied ✓";
  } else if (action == applyArmConfirm || (split && f.confirmed)) {
    // Once confirmed, the action is already proceed, so the second condition is what keeps this
    // label up for the second press.
    b.label = "Confirm change & apply";
  }
  b.importance = action == applyProceed && f.confirmed && split ? "danger" : "high";
  // After a successful gateway apply the form equals live and the action is a no-op; the applied
  // flag keeps the button enabled then.
  b.enabled = !(action == applyNoop && !f.applied);
  return b;
}

bool pressApply(provisionForm& f, const std::function<bool(sensormesh::Bytes)>& send,
                const std::function<void(int)>& setPoll, int& pollSeconds) {
  switch (nextApplyAction(f.live, f.form, f.confirmed)) {
    case applyNoop:
      return false;
    case applyArmConfirm:
      // Nothing has been sent yet, hence false; the next press with the same form goes on to send.
      f.confirmed = true;
      return false;
    case applyProceed:
      break;
  }
  // Reporting success for bytes that never reach the radio would leave the user believing the
  // gateway changed; a full queue is said so and nothing else moves.
  if (!send(radioApplyBytes(f.target, f.form))) {
    // confirmed is left as it is, so a retry of a confirmed change does not ask again.
    f.applyErr = "Couldn't queue the change — the link is busy; try again.";
    f.applied = false;
    return false;
  }
  f.applyErr.clear();
  // Must run before live is overwritten below, or the intervals would compare equal and setPoll
  // would never be called for a gateway.
  if (f.form.interval != f.live.interval) {
    setPoll(f.form.interval);
    pollSeconds = f.form.interval;
  }
  // Only the gateway's settings become live; for another target live still describes the old
  // values and the difference remains.
  if (f.target == provisionTarget::kGateway) f.live = f.form;
  // Cleared so that the next mesh-splitting change has to be confirmed afresh.
  f.confirmed = false;
  f.applied = true;
  return true;
}

}  // namespace tavix::appcore
