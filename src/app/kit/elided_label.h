// A one-line text that shows as much of itself as its width allows.
//
// When the room is short the text is cut at the end with "…" and the whole text (or the longer
// `whole` text it stands for, such as a name the caller already shortened) becomes the tooltip, so
// nothing is lost to the reader. Its preferred width is the whole text's and its minimum the
// ellipsis alone, so a box layout narrows it before anything beside it. text() stays the whole
// text. GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace tavix::app {

class elidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit elidedLabel(const QString& text, const QString& whole = {}, QWidget* parent = nullptr);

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

}  // namespace tavix::app
