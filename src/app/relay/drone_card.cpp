#include "app/relay/drone_card.h"

#include <QComboBox>
#include <QLineEdit>

#include "app/kit/controls.h"
#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/in_view.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/relay/relay_tab.h"
#include "appcore/lan_address.h"
#include "base/text.h"
#include "rtsp/userinfo.h"

namespace tavix::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Width of the card's wrapped texts.
constexpr double kFormW = 358;

QLineEdit* entry(const std::string& text, const QString& placeholder) {
  auto* e = new QLineEdit(q(text));
  e->setPlaceholderText(placeholder);
  return e;
}

QWidget* labelled(const char* label, QWidget* field, QWidget* below = nullptr) {
  return tightColumn(4, {txt(label, colT3, 10.5), field, below});
}

QWidget* link(const char* text, std::function<void()> onTap) {
  return newTappable(txt(text, colOlive, 11), std::move(onTap));
}

// A save that failed answers the user's edit: the card's error line, when it shows one, is
// brought where they look.
void answerInView(const Host* saveLine) {
  if (saveLine != nullptr && saveLine->child() != nullptr) bringIntoViewSoon(saveLine->child());
}

// The same for an edit that rebuilt the column: the line is the shown card's, found in `window`
// (the card the edit was made in is hidden and on its way out).
void answerInRebuiltCard(const QWidget* window) {
  if (window == nullptr) return;
  for (QWidget* line : window->findChildren<QWidget*>(QStringLiteral("droneSaveError"))) {
    if (line->isVisibleTo(window)) bringIntoViewSoon(line);
  }
}

}  // namespace

DroneCard::DroneCard(appcore::RelayRun& run, DroneCardHooks hooks)
    : run_(run), hooks_(std::move(hooks)) {}

void DroneCard::onEdit(const QPointer<Host>& saveLine,
                       const std::function<void(appcore::DroneSettings&)>& change) {
  const bool flipped = run_.editDrone(change);
  showSaveError(saveLine);
  answerInView(saveLine);
  if (flipped && hooks_.rebuildStatus) hooks_.rebuildStatus();
}

void DroneCard::showSaveError(const QPointer<Host>& saveLine) {
  if (!saveLine) return;
  const std::string& err = run_.droneSaveError();
  QWidget* line = nullptr;
  if (!err.empty()) {
    line = wrappedLeft2(QStringLiteral("Not saved: ") + q(err), colDanger, kFormW);
    line->setObjectName(QStringLiteral("droneSaveError"));
  }
  saveLine->setChild(line);
  // Hidden while empty, so the card keeps its spacing when every save went through.
  saveLine->setVisible(line != nullptr);
}

QWidget* DroneCard::build() {
  // A live run took the settings when it was launched; they stay as they are until it stops, so
  // the card keeps showing the addresses the run uses.
  const bool locked = run_.live();
  QWidget* header = border(nullptr, nullptr,
                           iconRow(8, {glyph("drone", colT3, 13), txt("DRONE LINK", colT3, 10.5)}),
                           center(newTappable(txt("Learn how →", colOlive, 10.5),
                                              [] { openDocs(kDocsGettingStarted); })),
                           nullptr);
  const QPointer<Host> saveLine = new Host;
  QWidget* body = run_.drone().droneAdv ? advancedForm(saveLine) : simpleForm(saveLine);
  showSaveError(saveLine);
  QWidget* lockLine = nullptr;
  if (locked) {
    lockLine = txt(QString::fromUtf8(kStopToChangeDrone), colAmber, 10.5);
    lockLine->setObjectName(QStringLiteral("droneLocked"));
    // Every entry shows its value (drawn as one, not as an entry) and may be copied after a
    // click, none takes an edit or a Tab stop; the choices are off and the form switch is not
    // offered.
    for (auto* e : body->findChildren<QLineEdit*>()) {
      e->setReadOnly(true);
      e->setFocusPolicy(Qt::ClickFocus);
    }
    for (auto* c : body->findChildren<QComboBox*>()) c->setEnabled(false);
    for (auto* t : body->findChildren<tappable*>()) t->hide();
  }
  return stack({roundedRect(colSurface, colLine, 10, 1),
                inset(vbox({header, lockLine, hbar(colSurface, 10), body, saveLine.data()}), 16, 16,
                      18, 18)});
}

QWidget* DroneCard::simpleForm(const QPointer<Host>& saveLine) {
  const appcore::DroneSettings& d = run_.drone();
  QLabel* mavValue = monoTxt("—", colT1, 12);
  // Only the RTSP row shows the host; in sink mode there is none (an unplaced label would leak).
  QLabel* rtspHost = d.videoSink() ? nullptr : monoTxt("—", colT2, 12);
  QLabel* ipHint = txt("On the same network as this machine.", colT3, 10.5);
  auto recompute = [this, mavValue, rtspHost, ipHint] {
    const appcore::DroneSettings& d = run_.drone();
    const std::string host = d.droneHost();
    const bool valid = !host.empty();
    mavValue->setText(valid ? q(d.droneMavAddr()) : QStringLiteral("—"));
    if (rtspHost != nullptr) rtspHost->setText(valid ? q(host) : QStringLiteral("—"));
    const bool bad = d.droneIPInvalid();
    ipHint->setText(bad ? QStringLiteral("Enter a valid IPv4 address")
                        : QStringLiteral("On the same network as this machine."));
    QPalette pal = ipHint->palette();
    pal.setColor(QPalette::WindowText, bad ? colDanger : colT3);
    ipHint->setPalette(pal);
  };
  recompute();

  QLineEdit* ip = entry(d.droneIP, QStringLiteral("e.g. 192.168.0.203"));
  ip->setObjectName("droneIP");
  QObject::connect(ip, &QLineEdit::textEdited, [this, saveLine, recompute](const QString& text) {
    onEdit(saveLine, [&](appcore::DroneSettings& s) { s.droneIP = text.toStdString(); });
    recompute();
  });

  auto* source = comboBox();
  source->setObjectName("videoSource");
  source->addItems(
      {QStringLiteral("Pull from drone (RTSP)"), QStringLiteral("Receive push (RTP sink)")});
  source->setCurrentIndex(d.videoSink() ? 1 : 0);
  QObject::connect(source, &QComboBox::currentTextChanged, [this, source](const QString& option) {
    const std::string mode = option.startsWith("Receive") ? "sink" : "rtsp";
    if (mode == run_.drone().videoMode) return;
    const QPointer<QWidget> window = source->window();
    run_.editDrone([&](appcore::DroneSettings& s) { s.videoMode = mode; });
    if (hooks_.rebuildColumn) hooks_.rebuildColumn();
    answerInRebuiltCard(window);
  });

  QWidget* videoRow;
  QWidget* hint;
  if (d.videoSink()) {
    QLineEdit* port = entry(d.rtpSinkPort, {});
    port->setObjectName("rtpSinkPort");
    QObject::connect(port, &QLineEdit::textEdited, [this, saveLine](const QString& text) {
      onEdit(saveLine, [&](appcore::DroneSettings& s) { s.rtpSinkPort = text.toStdString(); });
    });
    auto* codec = comboBox();
    codec->setObjectName("rtpCodec");
    codec->addItems({QStringLiteral("H.264"), QStringLiteral("H.265")});
    codec->setCurrentIndex(d.rtpCodecVal() == "h265" ? 1 : 0);
    auto chooseCodec = [this, saveLine](int index) {
      onEdit(saveLine,
             [&](appcore::DroneSettings& s) { s.rtpCodec = index == 1 ? "h265" : "h264"; });
    };
    QObject::connect(codec, &QComboBox::currentIndexChanged, chooseCodec);
    // Selecting the shown option while building stores the normalised codec (saved only when it
    // differs from the file).
    chooseCodec(codec->currentIndex());
    videoRow =
        border(nullptr, nullptr, txt("VIDEO · RTP SINK", colT3, 10.5),
               iconRow(6, {txt("port", colT3, 10.5), fixW(76, port), fixW(86, codec)}), nullptr);
    hint = wrappedLeft2(q(appcore::sinkHint(appcore::localLANIP(), run_.drone().rtpSinkPort,
                                            run_.drone().rtpCodecVal(),
                                            appcore::sinkStatusText(run_.sinkStat().load()))),
                        colT3, kFormW);
  } else {
    QLineEdit* port = entry(d.droneRTSPPort, {});
    port->setObjectName("droneRTSPPort");
    QObject::connect(port, &QLineEdit::textEdited, [this, saveLine](const QString& text) {
      onEdit(saveLine, [&](appcore::DroneSettings& s) { s.droneRTSPPort = text.toStdString(); });
    });
    videoRow = border(nullptr, nullptr, txt("VIDEO · RTSP", colT3, 10.5),
                      iconRow(2, {rtspHost, monoTxt(":", colT2, 12), fixW(76, port)}), nullptr);
    hint = txt("RTSP port varies by drone — default is 554.", colT3, 10.5);
  }
  QWidget* derived =
      stack({roundedRect(colInput, colLine2, 7, 1),
             inset(tightColumn(
                       8, {border(nullptr, nullptr, txt("MAVLINK", colT3, 10.5), mavValue, nullptr),
                           videoRow}),
                   9, 9, 11, 11)});

  QWidget* manual = link("Set both endpoints manually", [this] {
    // Nothing to save: the derived addresses are the same as before.
    run_.setDrone(run_.drone().toAdvanced());
    if (hooks_.rebuildColumn) hooks_.rebuildColumn();
  });
  manual->setObjectName("setManually");
  return tightColumn(8, {labelled("Drone IP address", ip, ipHint), labelled("Video source", source),
                         derived, hint, manual});
}

QWidget* DroneCard::advancedForm(const QPointer<Host>& saveLine) {
  const appcore::DroneSettings& d = run_.drone();
  QLineEdit* mav = entry(d.droneMav, {});
  mav->setObjectName("droneMav");
  QObject::connect(mav, &QLineEdit::textEdited, [this, saveLine](const QString& text) {
    onEdit(saveLine, [&](appcore::DroneSettings& s) { s.droneMav = text.toStdString(); });
  });
  // The RTSP password is shown as "***"; where it still reads so it stands for the stored one.
  QLineEdit* rtsp = entry(rtsp::maskRTSPPassword(d.droneRTSPManual), {});
  rtsp->setObjectName("droneRTSPManual");
  QObject::connect(rtsp, &QLineEdit::textEdited, [this, saveLine](const QString& text) {
    onEdit(saveLine, [&](appcore::DroneSettings& s) {
      s.droneRTSPManual = rtsp::unmaskRTSPPassword(text.toStdString(), s.droneRTSPManual);
    });
  });
  QWidget* back = link("← Back to simple (derive from IP)", [this] {
    appcore::DroneSettings s = run_.drone();
    s.droneAdv = false;
    run_.setDrone(std::move(s));
    if (hooks_.rebuildColumn) hooks_.rebuildColumn();
  });
  back->setObjectName("backToSimple");
  return tightColumn(8, {labelled("Drone MAVLink (host:port)", mav),
                         labelled("Drone RTSP (host:port)", rtsp), back});
}

}  // namespace tavix::app
