// Radio provisioning of the gateway (or of a beacon on the cable): the option tables, the band of
// a frequency, the diff between the radio's live settings and the form, the warnings about
// changes that split the mesh, the two-press rule for modulation changes and the bytes an apply
// puts on the link's outbound queue. Pure functions apart from pressApply, which hands the bytes
// to its caller's queue; any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensormesh/frame.h"
#include "sensormesh/parse.h"

namespace tavix::appcore {

struct radioSettings {
  double freqMHz = 0;
  double bwKHz = 0;
  int sf = 0;
  int cr = 0;        // the N of coding rate 4/N
  int interval = 0;  // poll interval, seconds
  bool freqValid() const { return freqMHz > 0; }
  bool operator==(const radioSettings&) const = default;
};

struct diffRow {
  std::string Field, Old, New;
  bool operator==(const diffRow&) const = default;
};

enum applyAction { applyNoop = 0, applyArmConfirm = 1, applyProceed = 2 };

// Where an apply goes: the gateway itself (live, over the link) or a beacon on the cable (a
// command line, applied at its reboot).
enum class provisionTarget { kGateway, kBeacon };

struct meshFreqGroup {
  const char* band;
  std::vector<const char*> freqs;
};
const std::vector<meshFreqGroup>& meshFreqGroups();
inline const std::vector<std::string> meshBWOpts = {"62.5", "125", "250", "500"};
inline const std::vector<std::string> meshSFOpts = {"7", "8", "9", "10", "11", "12"};
inline const std::vector<std::string> meshCROpts = {"4/5", "4/6", "4/7", "4/8"};

std::string trimNum(double f);
std::string fmtUnit(double f, std::string_view unit);
std::string crDisplay(int cr);
int parseCR(std::string_view text);
std::string meshBand(double freqMHz);
bool bandChanged(const radioSettings& live, const radioSettings& s);
bool meshParamsChanged(const radioSettings& live, const radioSettings& s);
std::vector<diffRow> diff(const radioSettings& s, const radioSettings& live);
std::optional<std::string> meshChangeWarning(provisionTarget target, const radioSettings& live,
                                             const radioSettings& form, bool hasDiff);
applyAction nextApplyAction(const radioSettings& live, const radioSettings& form, bool confirmed);
sensormesh::Bytes radioApplyBytes(provisionTarget target, const radioSettings& s);

struct meshFreqOptions_t {
  std::vector<std::string> labels;
  std::map<std::string, double> byLabel;
};
meshFreqOptions_t meshFreqOptions(double liveMHz);
std::vector<std::string> optsWithLive(const std::vector<std::string>& opts,
                                      const std::string& liveVal);
std::string freqLabelFor(double f, const std::map<std::string, double>& byLabel,
                         const std::vector<std::string>& opts);
radioSettings liveRadioSettings(const sensormesh::SelfInfo& si, int intervalSec);

// The form's state and its apply button, shared by the card's handlers.
struct provisionForm {
  radioSettings live, form;
  provisionTarget target = provisionTarget::kGateway;
  bool confirmed = false;
  bool applied = false;
  std::string applyErr;  // set when the apply could not be queued
};

// The apply button's label, emphasis ("danger" or "high") and whether it is enabled.
struct applyButton {
  std::string label;
  std::string importance;
  bool enabled = false;
  bool operator==(const applyButton&) const = default;
};
applyButton applyButtonFor(const provisionForm& f);

// Pressing apply. `send` queues bytes without blocking (false: the queue was full); `setPoll`
// sets the link's poll interval. The apply counts only when its bytes were queued: otherwise the
// form keeps its live values and shows applyErr. True when the press applied.
bool pressApply(provisionForm& f, const std::function<bool(sensormesh::Bytes)>& send,
                const std::function<void(int)>& setPoll, int& pollSeconds);

}  // namespace tavix::appcore
