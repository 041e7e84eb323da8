// The drone link card of the relay column (proxy role): the simple form (the drone's IP, the
// video source and the addresses derived from them) and the advanced form (both endpoints typed
// in full), over the drone settings of appcore::RelayRun.
//
// Entries change the settings at every keystroke; a keystroke that leaves them valid saves them
// (the store writes only what changed), and a change of validity rebuilds the status card so
// "Start tunnel" follows. A save that fails shows in the card's own error line ("Not saved: ..."),
// which stays until a save succeeds: an edit is never shown as taken unless it was written.
// Switching form or video source rebuilds the column. While a run is live (connecting or relaying)
// every field is read-only under a line that says to stop the tunnel first, so the card shows what
// the run uses: the entries are drawn as values and Tab passes them by. GUI thread only; the card
// is rebuilt with the column, never updated in place.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "appcore/relay_run.h"

namespace tavix::app {

class Host;

// The line the card shows while a run is live, its settings read-only.
inline constexpr const char* kStopToChangeDrone = "Stop the tunnel to change the drone link.";

struct DroneCardHooks {
  std::function<void()> rebuildColumn;  // the whole relay column (the form changed)
  std::function<void()> rebuildStatus;  // the status card only (the validity flipped)
};

class DroneCard {
 public:
  DroneCard(appcore::RelayRun& run, DroneCardHooks hooks);
  DroneCard(const DroneCard&) = delete;
  DroneCard& operator=(const DroneCard&) = delete;

  // The card in the form the settings are in.
  QWidget* build();

 private:
  // The forms of a card whose error line is `saveLine`.
  QWidget* simpleForm(const QPointer<Host>& saveLine);
  QWidget* advancedForm(const QPointer<Host>& saveLine);
  // The edit handling shared by every entry: store, save, show the outcome in the error line of
  // the entry's own card, and rebuild the status card when the validity flipped. The card is
  // named by its line because more than one may be built (the window measures a copy of the
  // column); the edit answers in the card it was made in.
  void onEdit(const QPointer<Host>& saveLine,
              const std::function<void(appcore::DroneSettings&)>& change);

  // Shows the last failed save's error in `saveLine` (gone with its card: nothing), or nothing.
  void showSaveError(const QPointer<Host>& saveLine);

  appcore::RelayRun& run_;
  DroneCardHooks hooks_;
};

}  // namespace tavix::app
