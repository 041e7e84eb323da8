// The pill-shaped action buttons of the status card (and of other cards that use the same look).
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>

namespace tavix::app {

// kind "hi": accent; "danger": red outline; anything else: neutral. icon "play", "stop" or none.
QWidget* actionBtn(const QString& label, std::string_view kind, std::string_view icon,
                   std::function<void()> onTap);

// The same pill greyed, without reaction to the pointer; only a "play" icon is drawn.
QWidget* actionBtnBlocked(const QString& label, std::string_view icon);

// A rectangle whose fill can change after it is built (hover and flash feedback).
class fillRect : public QWidget {
 public:
  fillRect(QColor fill, double radius);
  void setFill(QColor fill);
  QColor fill() const { return fill_; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_;
  double radius_;
};

}  // namespace tavix::app
