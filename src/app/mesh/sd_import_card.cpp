// The SD capture import card: pick a capture file, see its summary, choose the sensor asset it
// came from and upload it.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "app/kit/controls.h"
#include "app/kit/elided_label.h"
#include "app/kit/host.h"
#include "app/kit/in_view.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_cards.h"
#include "app/mesh/mesh_kit.h"
#include "app/mesh/mesh_workspace.h"
#include "app/relay/action_button.h"
#include "app/run_on_ui.h"
#include "app/shell/signed_in_shell.h"
#include "app/ui.h"
#include "appcore/sd_import.h"

namespace tavix::app::mesh {

namespace {

QWidget* sdCell(const char* key, const QString& value) {
  return vbox({txt(key, colT3, 11), monoTxt(value, colT1, 13)});
}

// A note's text inside the card: as wide as the drop zone, less the note's own padding.
constexpr double kNoteTextW = 352 + 2 * 18 - 2 * 13;

// The card's padding either side of its content.
constexpr int kCardSide = 15;

// Pixels a column card leaves inside the card's own padding.
int contentWidth() { return columnCardWidth() - 2 * qRound(kitPx(kCardSide)); }

// A text that may be longer than the card is wide (the server's or the network's words, a
// capture's summary): it wraps within `px` pixels rather than widen the column past its pane.
QWidget* cardText(const std::string& s, const QColor& c, int px, const QFont& font = kitFont(11)) {
  return wrappedIn(font, q(s), c, std::max(1, px) / kitScale(), Qt::AlignLeading);
}

// Room for the file list's name, size, type and date columns side by side.
constexpr QSize kDialogSize(900, 560);

}  // namespace

QFileDialog* sdCaptureDialog(QWidget* parent) {
  auto* dialog = new QFileDialog(parent, QStringLiteral("Open SD capture"), QDir::homePath());
  dialog->setFileMode(QFileDialog::ExistingFile);
  // The process's working folder means nothing to the user; the card comes from a card reader
  // they reach from their home. The dialog never outgrows the screen it opens on.
  QSize size = kDialogSize;
  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  }
  dialog->resize(size);
  return dialog;
}

namespace {

// The file the user picks in the capture dialog; empty when they cancel.
QString askForCapture(QWidget* parent) {
  const std::unique_ptr<QFileDialog> dialog(sdCaptureDialog(parent));
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().front();
}

class sdImportCard : public QWidget {
 public:
  explicit sdImportCard(ui& u) : u_(u) {
    QPointer<sdImportCard> self(this);
    panel_ = std::make_unique<appcore::SDImportPanel>(appcore::SDImportHooks{
        .post =
            [self](std::function<void()> fn) {
              // The card may be gone by the time the answer arrives.
              RunOnUI([self, fn = std::move(fn)] {
                if (self) fn();
              });
            },
        .client = [this] { return appcore::storedTokenClient(u_.account.server()); },
        .render = [this] { render(); }});
    box_ = new Host(nullptr, this);
    auto* l = new tightVBox(0, this);
    l->addWidget(box_);
    render();
  }

 private:
  void browse() {
    // The file dialog runs an event loop of its own, where a rebuild of the window (a sign-out, a
    // new profile) may let this card go: the choice then goes with it.
    const QPointer<sdImportCard> self(this);
    const QString path = u_.chooseSDCapture ? u_.chooseSDCapture(u_.win) : askForCapture(u_.win);
    if (self == nullptr || path.isEmpty()) return;
    auto got = appcore::loadSDCapture(path.toStdString());
    if (!got) {
      // Shown under the drop zone until the next file is chosen, and kept in the console and
      // the log file with the rest of the mesh tab's lines.
      loadErr_ = got.error().what();
      meshLogLine(u_, "error", "sd", loadErr_);
      render();
      bringIntoViewSoon(box_->child()->findChild<QWidget*>(QStringLiteral("sdImportError")));
      return;
    }
    loadErr_.clear();
    panel_->load(std::move(*got));
  }

  QWidget* dropZone() {
    QWidget* inner =
        vbox({txt("Drop a recovered card log, or browse", colT1, 13),
              wrappedLeft2(
                  "Decodes /LOGNNNN.BIN — the raw IMU + GPS + env records that never crossed LoRa.",
                  colT3, 352)});
    return newTappable(stack({roundedRect(colInput, colLine2, 8, 1), inset(inner, 18, 18, 18, 18)}),
                       [this] { browse(); });
  }

  // The target row: its caption, then the asset picker or the text that stands in for it (the
  // list still loading, empty, or the server's error), wrapped in what the caption leaves.
  QWidget* targetRow() {
    QWidget* caption = txt("Target", colT3, 11);
    if (auto text = panel_->pickerText(); !text.empty()) {
      QWidget* slot = stack({});
      QWidget* row = border(nullptr, nullptr, caption, nullptr, slot);
      const int room = contentWidth() - row->minimumSizeHint().width();
      slot->layout()->addWidget(
          cardText(text, panel_->assetsErr().empty() ? colT3 : colDanger, room));
      return row;
    }
    auto* box = comboBox();
    box->setPlaceholderText("Select the source sensor…");
    for (const auto& a : *panel_->assets()) box->addItem(q(a.Label));
    box->setCurrentIndex(-1);
    connect(box, &QComboBox::textActivated, this,
            [this](const QString& label) { panel_->choose(label.toStdString()); });
    return border(nullptr, nullptr, caption, nullptr, box);
  }

  QWidget* uploadSection() {
    if (panel_->result()) {
      return uploadAnswer(cardText(panel_->resultText(), colSage, contentWidth()));
    }
    QWidget* button = panel_->busy() ? actionBtnBlocked("Uploading…", "")
                      : !panel_->selectedID().empty()
                          ? actionBtn("Upload to cloud", "hi", "", [this] { panel_->upload(); })
                          : actionBtnBlocked("Upload to cloud", "");
    QWidget* action = border(
        nullptr, nullptr, nullptr, button,
        wrappedLeft2("Uploads the full-rate records + reconciles the SD tier against live data.",
                     colT3, 200));
    QWidget* err = panel_->uploadErr().empty()
                       ? nullptr
                       : uploadAnswer(cardText("Upload failed: " + panel_->uploadErr(), colDanger,
                                               contentWidth()));
    return vbox({targetRow(), action, err});
  }

  QWidget* previewBody() {
    const auto& p = *panel_->preview();
    QWidget* file =
        border(nullptr, nullptr, elidedTxt(q(p.File), colT1, 12, false, true),
               newTappable(txt("✕ remove", colT3, 11), [this] { panel_->reset(); }), nullptr);
    auto* grid = new QWidget;
    auto* g = new QGridLayout(grid);
    g->setContentsMargins(0, 0, 0, 0);
    g->addWidget(sdCell("Records", q(appcore::commaInt(p.Records))), 0, 0);
    g->addWidget(sdCell("Span", q(appcore::humanDuration(p.Span))), 0, 1);
    g->addWidget(sdCell("Size", q(appcore::humanBytes(p.SizeBytes))), 0, 2);
    const auto trunc = panel_->truncatedText();
    return vbox(
        {file, grid,
         vbox({txt("Channels", colT3, 11),
               cardText(p.ChannelsWithRate(), colT1, contentWidth(), kitFont(13, false, true))}),
         trunc.empty() ? nullptr : wrappedLeft2(q(trunc), colAmber, 392), uploadSection()});
  }

  // The upload's outcome, which is brought into view when it arrives.
  static QWidget* uploadAnswer(QWidget* text) {
    text->setObjectName(QStringLiteral("sdUploadAnswer"));
    return text;
  }

  void render() {
    QWidget* header = iconRow(
        8, {txt("SD capture import", colT1, 13, true), txt("SD tier · full-fidelity", colT3, 11)});
    QWidget* failed =
        loadErr_.empty() ? nullptr : meshNotice(colDanger, loadErr_, "sdImportError", kNoteTextW);
    QWidget* content = vbox({header, panel_->preview() ? previewBody() : dropZone(), failed});
    box_->setChild(stack(
        {roundedRect(colSurface, colLine, 10, 1), inset(content, 13, 13, kCardSide, kCardSide)}));
    // An upload that just ended answers the user's press: its outcome is shown where they look.
    const bool answered = uploading_ && !panel_->busy();
    uploading_ = panel_->busy();
    if (answered) {
      bringIntoViewSoon(box_->child()->findChild<QWidget*>(QStringLiteral("sdUploadAnswer")));
    }
  }

  ui& u_;
  std::unique_ptr<appcore::SDImportPanel> panel_;
  Host* box_;
  std::string loadErr_;     // why the last chosen file could not be read; empty when it could
  bool uploading_ = false;  // the last render showed an upload at work
};

}  // namespace

QWidget* meshSDImport(ui& u) { return new sdImportCard(u); }

}  // namespace tavix::app::mesh
