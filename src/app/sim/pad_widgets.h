// The operator-input cards of the simulator tab: the manual-control pad (sticks, throttle, yaw)
// and the camera-control pad (gimbal pan/tilt, zoom, camera mode, IR calibration). Held buttons
// stream their frames while pressed; one-shot buttons send a short burst. The sim tab's state
// (appcore/sim_tab_state.h, ui::sim) sends the frames and remembers the camera mode; the cards
// only draw and pass the taps on.
//
// Threads: building, presses, releases and taps run on the GUI thread, which alone touches a
// button's stream slot and colours. Each stream or burst runs on its own task of ui::tasks with
// its own socket; it shares nothing with the GUI thread but its context.
#pragma once

#include <QString>
#include <QWidget>

#include "app/ui.h"
#include "simulator/pads.h"

namespace tavix::app {

// One hold-to-stream button. With w > 0 a fixed w x h cell; with w <= 0 it takes the width it is
// given and is at least h high. A press streams `b.active`; release (or the pointer leaving)
// stops the stream, which then sends `b.stop` three times. A button destroyed while held (the
// tab was rebuilt under the pointer) stops its stream too.
QWidget* padBtn(ui& u, const simulator::PadButton& b, double w, double h);
// The centre of a button cross.
QWidget* padHub();
// A one-shot button that flashes olive for 150 ms when tapped, then calls onTap.
QWidget* tapBtn(const QString& label, std::function<void()> onTap);

// The cards; `endpoint` is the caption under the title.
QWidget* manualControlModule(ui& u, const QString& endpoint);
QWidget* cameraControlModule(ui& u);

}  // namespace tavix::app
