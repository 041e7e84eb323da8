/*
 * Builds the simulator's pad cards from the button tables in simulator/pads.h and ties the buttons
 * to u.sim. A held button starts a stream on press and keeps its cancel function in a slot shared
 * by its press, release and destroyed handlers, so whichever ending comes first stops the stream.
 * One-shot buttons flash and call their action once. Both kinds stack a resting and a lit
 * background and switch which one shows.
 */
#include "app/sim/pad_widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <memory>
#include <string_view>
#include <utility>

#include "app/kit/icons.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"

namespace tavix::app {
namespace {

// The size of the cross's nine cells. Buttons, hub and empty corners share it, which is what lines
// the three rows up.
constexpr double kCellW = 46;
constexpr double kCellH = 38;

void setInk(QLabel* l, const QColor& c) {
  // Icon buttons have no label and many buttons need no caption, so callers may pass null.
  if (l == nullptr) return;
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
}

// What a button that shows only an icon is called by assistive tools.
QString iconButtonName(std::string_view icon) {
  if (icon == "rotateleft") return QStringLiteral("Rotate left");
  if (icon == "rotateright") return QStringLiteral("Rotate right");
  // An icon without a phrase above is called by its own name.
  return QString::fromUtf8(icon.data(), static_cast<int>(icon.size()));
}

QLabel* centred(QLabel* l) {
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// The resting and the pressed background of a button, stacked; only one shows.
struct buttonLook {
  // Raw pointers to widgets that the button's stack takes over. Copies of this struct point at the
  // same two widgets, so handlers can capture it by value.
  QWidget* rest = roundedRect(colSurface2, colLine2, 7, 1);
  QWidget* lit = roundedRect(withAlpha(colOlive, 36), colOlive, 7, 1);
  // An explicit hide lasts when the parent is shown; without it both backgrounds would appear.
  buttonLook() { lit->hide(); }
  void light(bool on) const {
    lit->setVisible(on);
    rest->setVisible(!on);
  }
};

QWidget* emptyCell() { return fixed(kCellW, kCellH, vbar(colTransparent, 0)); }

// Two equal columns with a gap of 5.
QWidget* pairGrid(QWidget* left, QWidget* right) {
  auto* w = new QWidget;
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(5);
  grid->addWidget(left, 0, 0);
  grid->addWidget(right, 0, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  return w;
}

// Indices 0 to 3 of pad.cross are top, left, right and bottom, so the set needs four buttons.
QWidget* cross(ui& u, const simulator::PadSet& pad) {
  auto row = [](QWidget* a, QWidget* b, QWidget* c) { return iconRow(0, {a, b, c}); };
  return tightColumn(0, {row(emptyCell(), padBtn(u, pad.cross[0], kCellW, kCellH), emptyCell()),
                         row(padBtn(u, pad.cross[1], kCellW, kCellH), padHub(),
                             padBtn(u, pad.cross[2], kCellW, kCellH)),
                         row(emptyCell(), padBtn(u, pad.cross[3], kCellW, kCellH), emptyCell())});
}

QWidget* group(ui& u, const simulator::PadGroup& g) {
  // A width of 0 lets the two buttons share the column's width; they are at least 30 high.
  return tightColumn(5, {eyebrow(QString::fromUtf8(g.caption.data(), g.caption.size()), colT3),
                         pairGrid(padBtn(u, g.buttons[0], 0, 30), padBtn(u, g.buttons[1], 0, 30))});
}

QWidget* padRow(ui& u, const simulator::PadSet& pad) {
  QWidget* groups = nullptr;
  // Two groups are stacked; with another count only the first is drawn, so a set needs at least
  // one.
  if (pad.groups.size() == 2) {
    groups = tightColumn(12, {group(u, pad.groups[0]), group(u, pad.groups[1])});
  } else {
    groups = group(u, pad.groups[0]);
  }
  return border(nullptr, nullptr, cross(u, pad), nullptr, inset(groups, 0, 0, 14, 0));
}

QWidget* head(std::string_view icon, const QString& title, const QString& caption,
              const QString& endpoint) {
  QWidget* row = iconRow(8, {dotWithRing(colGreen, 7), glyph(icon, colT3, 14),
                             txt(title, colT1, 13, true), txt(caption, colT4, 9.5)});
  return tightColumn(7, {row, monoTxt(endpoint, colT3, 11.5)});
}

QWidget* card(std::initializer_list<QWidget*> parts) {
  return stack(
      {roundedRect(colSurface, colLine, 10, 1), inset(tightColumn(0, parts), 11, 11, 13, 13)});
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

QWidget* padBtn(ui& u, const simulator::PadButton& b, double w, double h) {
  const buttonLook look;
  QLabel* label = nullptr;
  QLabel* caption = nullptr;
  QWidget* face = nullptr;
  // An icon takes precedence over the face text. With an icon, label and caption stay null and a
  // press changes just the background.
  if (!b.icon.empty()) {
    face = glyph(b.icon, colT2, 16);
  } else {
    label = centred(txt(qs(b.face), colT1, w > 0 ? 14 : 16));
    face = label;
    if (!b.caption.empty()) {
      caption = centred(txt(qs(b.caption).toUpper(), colT3, 8));
      face = tightColumn(1, {label, caption});
    }
  }
  // Without a fixed cell, the transparent bar of height h is what keeps the button at least h
  // high.
  QWidget* body = w > 0 ? fixed(w, h, stack({look.rest, look.lit, center(face)}))
                        : stack({look.rest, look.lit, hbar(colTransparent, h), center(face)});

  // The button's own stream slot: set while its stream runs, touched on the GUI thread only.
  auto slot = std::make_shared<base::CancelFunc>();
  auto* t = new tappable(body);
  if (b.face.empty()) t->setAccessibleName(iconButtonName(b.icon));
  auto recolour = [look, label, caption](bool pressed) {
    look.light(pressed);
    setInk(label, pressed ? colOlive : colT1);
    setInk(caption, pressed ? colOlive : colT3);
  };
  // The frames are copied into the handler, because `b` is the caller's and may not outlive this
  // call.
  t->onPress = [&u, slot, recolour, active = b.active, stop = b.stop] {
    recolour(true);
    // A press while the stream runs starts no second one; overwriting the slot would lose the
    // function that stops the first.
    if (*slot) return;
    *slot = u.sim.streamPad(u.tasks, active, stop);
  };
  t->onRelease = [slot, recolour] {
    recolour(false);
    // The slot is emptied before the cancel is called, so a release followed by the button's
    // destruction cancels once.
    if (*slot) std::exchange(*slot, nullptr)();
  };
  // A rebuild of the tab under a held button must not leave its stream running with no button.
  QObject::connect(t, &QObject::destroyed, [slot] {
    // Only the slot is used here: the backgrounds and labels are going away with the button.
    if (*slot) std::exchange(*slot, nullptr)();
  });
  return t;
}

QWidget* padHub() {
  QWidget* ring = fixed(15, 15, roundedRect(colTransparent, colLine2, 7.5, 1.5));
  return fixed(kCellW, kCellH, center(stack({ring, center(dot(colT4, 6))})));
}

QWidget* tapBtn(const QString& text, std::function<void()> onTap) {
  const buttonLook look;
  QLabel* label = centred(txt(text, colT1, 12));
  auto* t = new tappable(stack({look.rest, look.lit, hbar(colTransparent, 30), center(label)}));
  t->onTap = [t, look, label, onTap = std::move(onTap)] {
    look.light(true);
    setInk(label, colOlive);
    // The button is the timer's context object: if it is destroyed within the 150 ms, the callback
    // is dropped and does not touch deleted widgets.
    QTimer::singleShot(150, t, [look, label] {
      look.light(false);
      setInk(label, colT1);
    });
    // Runs after the button is lit and the timer set; an empty function leaves just the flash.
    if (onTap) onTap();
  };
  return t;
}

QWidget* manualControlModule(ui& u, const QString& endpoint) {
  return card({head("monitor", "Manual control", "GCS · MAVLINK", endpoint), hbar(colSurface, 8),
               padRow(u, simulator::manualControlPad())});
}

QWidget* cameraControlModule(ui& u) {
  QWidget* mode =
      tightColumn(5, {eyebrow("Camera mode", colT3),
                      pairGrid(tapBtn("Visible", [&u] { u.sim.setCameraMode(u.tasks, false); }),
                               tapBtn("IR", [&u] { u.sim.setCameraMode(u.tasks, true); })),
                      tapBtn("Run IR calibration", [&u] { u.sim.runIRCalibration(u.tasks); })});
  // The endpoint line is made from the pad target at building time, so a new target shows once the
  // card is built again.
  return card({head("drone", "Camera / gimbal", "NEXTVISION · DIGICAM",
                    qs("udp://" + u.sim.padTarget + " · DO_DIGICAM_CONTROL")),
               hbar(colSurface, 8), padRow(u, simulator::cameraControlPad()), hbar(colSurface, 8),
               mode});
}

}  // namespace tavix::app
