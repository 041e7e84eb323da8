// A one-line text that shows as much of itself as its width allows.
//
// When the room is short the text is cut at the end with "…" and the whole text (or the longer
// `whole` text it stands for, such as a name the caller already shortened) becomes the tooltip, so
// nothing is lost to the reader. Its preferred width is the whole text's and its minimum the
// ellipsis alone, so a box layout narrows it before anything beside it. text() stays the whole
// text. GUI thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace tavix::app {

class elidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit elidedLabel(const QString& text, const QString& whole = {}, QWidget* parent = nullptr);

  // Shows `text` standing for `whole` (the text itself when empty), as the constructor does: a
  // label kept while what it names changes.
  void setTexts(const QString& text, const QString& whole = {});

  // What is drawn at the current width.
  QString shownText() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateTip();

  QString whole_;
};

// An elidedLabel of s in colour c at `size` (the kit's font, bold or monospace when asked): txt
// for a text that may be longer than the room it gets.
elidedLabel* elidedTxt(const QString& s, const QColor& c, double size, bool bold = false,
                       bool mono = false);

}  // namespace tavix::app
