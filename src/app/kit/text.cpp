#include "app/kit/text.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtMath>

#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/theme.h"
#include "appcore/text_kit.h"

namespace tavix::app {
namespace {

QLabel* label(const QString& s, const QColor& c, const QFont& font, Qt::Alignment align) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);
  l->setText(s);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
  l->setAlignment(align | Qt::AlignVCenter);
  return l;
}

QWidget* wrappedBlock(const QString& s, const QColor& c, double px, int maxChars, const QFont& font,
                      Qt::Alignment align) {
  auto* column = new QWidget;
  auto* layout = new tightVBox(2, column);
  const QByteArray utf8 = s.toUtf8();
  for (const std::string& line :
       appcore::wrapLines(std::string_view(utf8.constData(), utf8.size()), maxChars)) {
    layout->addWidget(label(QString::fromStdString(line), c, font, align));
  }
  auto* block = new QWidget;
  auto* fixedLayout = new fixedWidth(px, block);
  fixedLayout->addWidget(column);
  return block;
}

}  // namespace

QLabel* txt(const QString& s, const QColor& c, double size, bool bold) {
  return label(s, c, kitFont(size, bold), Qt::AlignLeading);
}

QLabel* monoTxt(const QString& s, const QColor& c, double size) {
  return label(s, c, kitFont(size, false, true), Qt::AlignLeading);
}

QLabel* eyebrow(const QString& s, const QColor& c) { return txt(s.toUpper(), c, 10.5); }

QWidget* wrappedText(const QString& s, const QColor& c, double px, Qt::Alignment align) {
  return wrappedBlock(s, c, px, static_cast<int>(px / 6), kitFont(11.5), align);
}

QWidget* wrappedLeft2(const QString& s, const QColor& c, double px) {
  return wrappedText(s, c, px, Qt::AlignLeading);
}

QWidget* wrappedCenter(const QString& s, const QColor& c, double px) {
  return wrappedText(s, c, px, Qt::AlignHCenter);
}

QWidget* wrappedTitle(const QString& s, const QColor& c, double px) {
  return wrappedBlock(s, c, px, static_cast<int>(px / 7), kitFont(13, true), Qt::AlignLeading);
}

QColor stateColor(std::string_view state) {
  if (state == "idle") return colOlive;
  if (state == "relaying") return colGreen;
  if (state == "connecting" || state == "signedout") return colAmber;
  if (state == "dropped" || state == "offline" || state == "unreachable") return colDanger;
  return colT3;
}

void openDocs(const QString& raw) {
  const QUrl url(raw, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return;
  QDesktopServices::openUrl(url);
}

}  // namespace tavix::app
