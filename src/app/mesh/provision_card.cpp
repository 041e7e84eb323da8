// The "Gateway / Mesh Link" card: the gateway's live radio settings, a form to change them, the
// diff and the warnings, and the apply that queues one command for the radio.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/kit/controls.h"
#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/mesh/mesh_cards.h"
#include "app/mesh/mesh_kit.h"
#include "appcore/mesh_gateway.h"
#include "appcore/mesh_provision.h"

namespace tavix::app::mesh {

namespace {

QWidget* provisionCard(QWidget* body) {
  return stack({roundedRect(colSurface, colLine, 10, 1), inset(body, 13, 13, 15, 15)});
}

QWidget* prompt() {
  return provisionCard(
      tightColumn(6, {txt("Gateway / Mesh Link", colT1, 13, true),
                      txt("Connect the gateway to read its live radio params.", colT3, 12)}));
}

QWidget* panel(QWidget* inner, const QColor& stroke) {
  return stack({roundedRect(colInput, stroke, 7, 1), inset(inner, 8, 8, 11, 11)});
}

// An option list that lacks `current` gives index -1, so the box shows its placeholder rather than
// a wrong value. The index is set before the form connects its handlers, so the first selection
// doesn't count as an edit.
QComboBox* select(const std::vector<std::string>& opts, const std::string& current) {
  auto* box = comboBox();
  box->setPlaceholderText("(Select one)");
  for (const auto& o : opts) box->addItem(q(o));
  box->setCurrentIndex(box->findText(q(current)));
  return box;
}

QWidget* field(const char* caption, QWidget* control) {
  return tightColumn(4, {txt(caption, colT3, 10.5), control});
}

// Equal stretch factors share the width evenly, whatever the two children hold.
QWidget* twoCols(QWidget* a, QWidget* b) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(a, 1);
  l->addWidget(b, 1);
  return w;
}

// One built form and its handlers.
class provisionForm : public QWidget {
 public:
  // Takes a snapshot of the live settings and starts the edited copy equal to it, so the first
  // diff has nothing to show. The controls come first, then their handlers, then the hosts that
  // the handlers redraw into.
  provisionForm(const sensormesh::SelfInfo& si, std::shared_ptr<appcore::MeshGateway> gateway)
      : gw_(std::move(gateway)) {
    // The interval the gateway keeps, so it survives rebuilds of the card.
    f_.live = appcore::liveRadioSettings(si, gw_->meshPollSeconds());
    f_.form = f_.live;
    auto opts = appcore::meshFreqOptions(f_.live.freqMHz);
    byLabel_ = opts.byLabel;
    freqSel_ =
        select(opts.labels, appcore::freqLabelFor(f_.live.freqMHz, opts.byLabel, opts.labels));
    // The list and the current text are formatted by the same function, because the box is matched
    // on exact text.
    bwSel_ = select(appcore::optsWithLive(appcore::meshBWOpts, appcore::trimNum(f_.live.bwKHz)),
                    appcore::trimNum(f_.live.bwKHz));
    sfSel_ = select(appcore::optsWithLive(appcore::meshSFOpts, std::to_string(f_.live.sf)),
                    std::to_string(f_.live.sf));
    crSel_ = select(appcore::optsWithLive(appcore::meshCROpts, appcore::crDisplay(f_.live.cr)),
                    appcore::crDisplay(f_.live.cr));
    ivEntry_ = new QLineEdit(QString::number(f_.live.interval));
    // Handlers end in refresh(), which needs dyn_. Nothing between here and the creation of the
    // hosts may change a control's value.
    connectHandlers();

    targetHost_ = new Host;
    dyn_ = new Host;
    rebuildTarget();
    refresh();

    const auto& l = f_.live;
    // Built once from f_.live; later edits show up in the diff below, not in this line.
    QWidget* readout = panel(
        tightColumn(
            3, {txt("Live on gateway", colT3, 10),
                monoTxt(q(appcore::trimNum(l.freqMHz) + " MHz · BW " + appcore::trimNum(l.bwKHz) +
                          " · SF " + std::to_string(l.sf) + " · CR " + appcore::crDisplay(l.cr) +
                          " · " + std::to_string(l.interval) + "s"),
                        colT1, 12),
                txt(q(appcore::meshBand(l.freqMHz)), colSage, 10.5)}),
        colLine2);
    QWidget* grid = tightColumn(
        8, {twoCols(field("Frequency (MHz)", freqSel_), field("Bandwidth (kHz)", bwSel_)),
            twoCols(field("Spreading factor", sfSel_), field("Coding rate", crSel_)),
            field("Telemetry / advert interval (seconds)", ivEntry_)});
    // The input grid sits between the two hosts and belongs to neither, so redrawing them never
    // destroys a box in use or the cursor in the interval field.
    auto* layout = new tightVBox(0, this);
    layout->addWidget(provisionCard(tightColumn(
        10, {txt("Gateway / Mesh Link", colT1, 13, true), readout, targetHost_, grid, dyn_})));
  }

 private:
  // Every edit passes through here: it drops the applied mark, which would otherwise describe
  // values that are no longer on screen.
  void changed() {
    f_.applied = false;
    refresh();
  }

  // Each handler writes one field of f_.form and then redraws. Text that matches no frequency
  // label or doesn't parse as a number leaves that field at its last good value.
  void connectHandlers() {
    connect(freqSel_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
      if (auto it = byLabel_.find(t.toStdString()); it != byLabel_.end())
        f_.form.freqMHz = it->second;
      f_.confirmed = false;  // another frequency disarms
      changed();
    });
    connect(bwSel_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
      bool ok = false;
      const double v = t.toDouble(&ok);
      if (ok) f_.form.bwKHz = v;
      changed();
    });
    connect(sfSel_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
      bool ok = false;
      const int v = t.toInt(&ok);
      if (ok) f_.form.sf = v;
      changed();
    });
    // The box shows the coding rate in crDisplay's form, so parseCR turns the text back into the
    // stored value.
    connect(crSel_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
      f_.form.cr = appcore::parseCR(t.toStdString());
      changed();
    });
    // Runs on each keystroke. Typing 1, 12, 12x gives 1, then 12, and stays at 12, since the last
    // text isn't a whole number; spaces at either end are ignored.
    connect(ivEntry_, &QLineEdit::textChanged, this, [this](const QString& t) {
      bool ok = false;
      const int v = t.trimmed().toInt(&ok);
      if (ok) f_.form.interval = v;
      changed();
    });
  }

  QWidget* targetCard(appcore::provisionTarget key, const char* label, const char* sub) {
    const bool on = f_.target == key;
    QWidget* inner =
        tightColumn(2, {txt(label, on ? colOlive : colT3, 12, on), txt(sub, colT3, 10)});
    QWidget* c =
        stack({roundedRect(colInput, on ? colOlive : colLine2, 7, 1), inset(inner, 7, 7, 11, 11)});
    // A tap on the card already chosen returns early and leaves the applied mark alone. The
    // highlight is fixed when a card is built, so a real switch rebuilds both cards.
    return newTappable(c, [this, key] {
      if (f_.target == key) return;
      f_.target = key;
      f_.applied = false;
      rebuildTarget();
      refresh();
    });
  }

  void rebuildTarget() {
    using T = appcore::provisionTarget;
    targetHost_->setChild(twoCols(targetCard(T::kGateway, "Gateway", "applies live"),
                                  targetCard(T::kBeacon, "Beacons", "reboot to apply")));
  }

  // Derives everything below the inputs from f_ and replaces it as a whole. Any code that changes
  // f_ has to call this, as no widget here updates itself.
  void refresh() {
    const auto rows = appcore::diff(f_.form, f_.live);
    // True when the gateway is the target, its mesh parameters differ from the live ones and the
    // diff has rows. Only then can the warning turn red and ask for confirmation.
    const bool split = f_.target == appcore::provisionTarget::kGateway &&
                       appcore::meshParamsChanged(f_.live, f_.form) && !rows.empty();
    QWidget* diffPanel = nullptr;
    if (!rows.empty()) {
      auto* w = new QWidget;
      auto* l = new tightVBox(5, w);
      for (const auto& r : rows) {
        l->addWidget(hbox({txt(q(r.Field), colT2, 11), spacer(), monoTxt(q(r.Old), colT3, 11.5),
                           txt("→", colT3, 11), monoTxt(q(r.New), colT1, 11.5)}));
      }
      diffPanel = panel(w, colLine2);
    }
    QWidget* warnPanel = nullptr;
    // No warning leaves the panel null. The same text first appears in amber; once the change is
    // armed it gains a sentence and a red outline.
    if (auto warn = appcore::meshChangeWarning(f_.target, f_.live, f_.form, !rows.empty())) {
      std::string text = *warn;
      if (split && f_.confirmed) text += " Confirm to proceed.";
      warnPanel =
          panel(wrappedLeft2(q(text), colT2, 358), split && f_.confirmed ? colDanger : colAmber);
    }
    // Label, enabled state and colour all follow from f_, so the button can't disagree with the
    // state that press() submits.
    const auto b = appcore::applyButtonFor(f_);
    auto* apply = pushButton(q(b.label));
    apply->setEnabled(b.enabled);
    apply->setProperty("importance", q(b.importance));
    apply->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 14px; }")
            .arg(hexOf(b.importance == "danger" ? colDanger : colOlive), hexOf(colDarkInk)));
    connect(apply, &QPushButton::clicked, this, [this] { press(); });
    // Offered while there are differences to undo, and hidden while the applied mark is up.
    QWidget* reset = !rows.empty() && !f_.applied ? newTappable(txt("Reset to live", colOlive, 11),
                                                                [this] { resetToLive(); })
                                                  : nullptr;
    QWidget* error = f_.applyErr.empty() ? nullptr : txt(q(f_.applyErr), colDanger, 11);
    const char* note = f_.target == appcore::provisionTarget::kBeacon
                           ? "Direct USB only: reaches a beacon over a direct cable (it reboots). "
                             "Does NOT propagate over the mesh."
                           : "Applies live to the GATEWAY only via CMD_SET_RADIO_PARAMS and "
                             "persists; other nodes are unchanged.";
    // Null entries stand for the parts that don't apply in the current state.
    dyn_->setChild(tightColumn(8, {diffPanel, warnPanel, hbox({reset, spacer(), apply}), error,
                                   wrappedLeft2(note, colT3, 358)}));
  }

  // applyRadio works on f_ itself: this class only ever clears f_.confirmed, so arming happens in
  // that call. The redraw therefore comes before the result is checked, to show an armed change or
  // an error as well.
  void press() {
    const bool applied = gw_->applyRadio(f_);
    refresh();
    if (!applied) return;
    // The applied state shows for 2.2 seconds. With `this` as context, the timer is dropped if the
    // form is destroyed first.
    QTimer::singleShot(2200, this, [this] {
      f_.applied = false;
      refresh();
    });
  }

  // Setting the controls fires the handlers above, each of which writes to f_.form and redraws.
  // The live values are copied in first so those redraws start from them, and again at the end.
  void resetToLive() {
    f_.form = f_.live;
    f_.confirmed = f_.applied = false;
    const auto opts = appcore::meshFreqOptions(f_.live.freqMHz);
    std::vector<std::string> labels = opts.labels;
    freqSel_->setCurrentIndex(
        freqSel_->findText(q(appcore::freqLabelFor(f_.live.freqMHz, byLabel_, labels))));
    bwSel_->setCurrentIndex(bwSel_->findText(q(appcore::trimNum(f_.live.bwKHz))));
    sfSel_->setCurrentIndex(sfSel_->findText(QString::number(f_.live.sf)));
    crSel_->setCurrentIndex(crSel_->findText(q(appcore::crDisplay(f_.live.cr))));
    ivEntry_->setText(QString::number(f_.live.interval));
    f_.form = f_.live;  // whatever the handlers above changed
    refresh();
  }

  std::shared_ptr<appcore::MeshGateway> gw_;
  // The form's whole state: live and edited settings, target, the confirmed and applied marks and
  // the last error.
  appcore::provisionForm f_;
  // Frequency label to MHz, used to turn the chosen text back into a number.
  std::map<std::string, double> byLabel_;
  QComboBox *freqSel_, *bwSel_, *sfSel_, *crSel_;
  QLineEdit* ivEntry_;
  Host* targetHost_;
  Host* dyn_;
};

// Shows the prompt until the gateway's model reports its radio, then the form, checking once a
// second.
class provisionWidget : public QWidget {
 public:
  explicit provisionWidget(std::shared_ptr<appcore::MeshGateway> gateway)
      : gw_(std::move(gateway)) {
    body_ = new Host(nullptr, this);
    auto* l = new tightVBox(0, this);
    l->addWidget(body_);
    // Fills the card at once; the first tick comes a second later.
    sync();
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] { sync(); });
    tick->start(1000);
  }

 private:
  // Rebuilds only when the kind of content changes. Replacing the form on each tick would throw
  // away the user's edits, so a form keeps the live values it was built with.
  void sync() {
    const auto& model = gw_->meshModel();
    // A missing model and a model without radio info both lead to the prompt.
    const auto si = model ? model->SelfRadio() : std::nullopt;
    const std::string want = si ? "form" : "prompt";
    if (want == shown_) return;
    shown_ = want;
    body_->setChild(si ? static_cast<QWidget*>(new provisionForm(*si, gw_)) : prompt());
  }

  std::shared_ptr<appcore::MeshGateway> gw_;
  Host* body_;
  // Which content is up, "form" or "prompt"; it starts as neither, so the first sync always
  // builds.
  std::string shown_;
};

}  // namespace

// The widget is created without a parent, so the caller has to place it in a layout or delete it.
QWidget* newMeshProvisionWidget(std::shared_ptr<appcore::MeshGateway> gateway) {
  return new provisionWidget(std::move(gateway));
}

}  // namespace tavix::app::mesh
