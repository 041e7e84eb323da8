/*
 * Makes plain labels with an explicit font and a palette colour. The single-line makers go
 * straight to label(); the wrapped ones pass through wrappedIn, which measures and breaks the
 * text, then stacks one such label per line. Fonts and the room for a line take the kit scale when
 * they are made, so the scale must be set first.
 */
#include "app/kit/text.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QUrl>
#include <QtMath>

#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/theme.h"
#include "appcore/text_kit.h"

namespace tavix::app {
namespace {

// The format is set before the text, so the text is never examined for markup. Vertical centring
// is added here; callers pass only the horizontal part of `align`.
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

}  // namespace

QWidget* wrappedIn(const QFont& font, const QString& s, const QColor& c, double px,
                   Qt::Alignment align) {
  auto* column = new QWidget;
  auto* layout = new tightVBox(2, column);
  const QFontMetricsF metrics(font);
  // A line is laid out whole in its label, so its advance in the label's own font decides; the
  // font is already at the kit scale, so the room is too.
  const double room = kitPx(px);
  // The view need not end in a zero byte, so its length is passed along. With px 200 at kit scale
  // 0.5, room is 100, and an advance of exactly 100 still fits.
  auto fits = [&metrics, room](std::string_view line) {
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    return metrics.horizontalAdvance(text) <= room;
  };
  // Named so that the bytes outlive the view of them handed to wrapToFit.
  const QByteArray utf8 = s.toUtf8();
  for (const std::string& line :
       appcore::wrapToFit(std::string_view(utf8.constData(), utf8.size()), fits)) {
    layout->addWidget(label(QString::fromStdString(line), c, font, align));
  }
  auto* block = new QWidget;
  auto* fixedLayout = new fixedWidth(px, block);
  fixedLayout->addWidget(column);
  return block;
}

QLabel* txt(const QString& s, const QColor& c, double size, bool bold) {
  return label(s, c, kitFont(size, bold), Qt::AlignLeading);
}

QLabel* monoTxt(const QString& s, const QColor& c, double size) {
  return label(s, c, kitFont(size, false, true), Qt::AlignLeading);
}

QLabel* eyebrow(const QString& s, const QColor& c) { return txt(s.toUpper(), c, 10.5); }

QWidget* wrappedText(const QString& s, const QColor& c, double px, Qt::Alignment align) {
  return wrappedIn(kitFont(11.5), s, c, px, align);
}

QWidget* wrappedLeft2(const QString& s, const QColor& c, double px) {
  return wrappedText(s, c, px, Qt::AlignLeading);
}

QWidget* wrappedCenter(const QString& s, const QColor& c, double px) {
  return wrappedText(s, c, px, Qt::AlignHCenter);
}

QWidget* wrappedTitle(const QString& s, const QColor& c, double px) {
  return wrappedIn(kitFont(13, true), s, c, px, Qt::AlignLeading);
}

QColor stateColor(appcore::RelayState state) {
  using enum appcore::RelayState;
  // With no default branch, a compiler can warn about an enumerator left out. kNone, and a value
  // matching no case, reach the final return.
  switch (state) {
    case kIdle:
      return colOlive;
    case kRelaying:
      return colGreen;
    case kConnecting:
    case kSignedOut:
      return colAmber;
    case kDropped:
    case kOffline:
    case kUnreachable:
      return colDanger;
    case kNone:
      break;
  }
  return colT3;
}

void openDocs(const QString& raw) {
  const QUrl url(raw, QUrl::StrictMode);
  // A relative text such as "docs/page" parses as valid but has no scheme, so the second test
  // drops it.
  if (!url.isValid() || url.scheme().isEmpty()) return;
  QDesktopServices::openUrl(url);
}

}  // namespace tavix::app
