// The simulator tab's column: a note, the three emitter cards (Camera, Telemetry, Videofeed pull)
// with their Start/Stop chips, the operator-input cards and a footer with "Stop all". The
// emitters run on tasks of their own under the slots of the sim tab's state (ui::sim,
// appcore/sim_tab_state.h); every card is rebuilt from those slots. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>

#include "app/ui.h"
#include "appcore/emitter_slots.h"

namespace tavix::app {

// The whole column. Sets ui::relayLeftHost to none: the relay column is not on screen.
QWidget* simColumn(ui& u);

// One emitter card.
QWidget* simModule(ui& u, std::string_view icon, const QString& name, const QString& role,
                   const QString& endpoint, appcore::EmitterSlot& slot, std::string runName,
                   appcore::EmitterRun run);
// The Start (stop false) or Stop (stop true) chip.
QWidget* simChip(const QString& label, bool stop, std::function<void()> onTap);
QWidget* simFooter(ui& u);

// Rebuilds the workspace while the simulator tab shows; nothing otherwise.
void refreshSimTab(ui& u);
// What the emitter slots need from the window: its tasks, RunOnUI and refreshSimTab.
appcore::EmitterHooks simHooks(ui& u);

}  // namespace tavix::app
