// The painted primitives, containers and text makers: sizes, colours and what the blocks hold.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QtMath>
#include <memory>

#include "app/kit/icons.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"

namespace tavix::app {
namespace {

QSize minOf(QWidget* w) { return w->layout() ? w->layout()->minimumSize() : w->minimumSizeHint(); }

// Renders w at its minimum size.
QImage render(QWidget* w) {
  w->resize(minOf(w));
  w->ensurePolished();
  QImage img(w->size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

QList<QLabel*> labelsOf(QWidget* w) { return w->findChildren<QLabel*>(); }

TEST(KitShapes, Sizes) {
  std::unique_ptr<QWidget> w(dot(colGreen, 8));
  EXPECT_EQ(minOf(w.get()), QSize(8, 8));
  w.reset(dotWithRing(colGreen, 8));
  EXPECT_EQ(minOf(w.get()), QSize(18, 18));
  w.reset(kovraEye(15));
  EXPECT_EQ(minOf(w.get()), QSize(15, 15));
  w.reset(hbar(colLine, 2));
  EXPECT_EQ(minOf(w.get()), QSize(0, 2));
  w.reset(vbar(colLine, 3));
  EXPECT_EQ(minOf(w.get()), QSize(3, 0));
  w.reset(hairline());
  EXPECT_EQ(minOf(w.get()), QSize(0, 1));
  w.reset(fixed(40, 30, new QLabel("a much longer text than the cell")));
  EXPECT_EQ(minOf(w.get()), QSize(40, 30));
  w.reset(cardBody(fixed(10, 10, new QWidget)));
  EXPECT_EQ(minOf(w.get()), QSize(10 + 34, 10 + 30));
  w.reset(iconRow(8, {fixed(10, 4, new QWidget), fixed(12, 9, new QWidget)}));
  EXPECT_EQ(minOf(w.get()), QSize(30, 9));
}

TEST(KitShapes, VScrollKeepsTheContentsWidthAndScrollsOnlyDown) {
  auto* column = new QWidget;
  column->setMinimumSize(200, 900);
  std::unique_ptr<QWidget> scroller(vScroll(column));
  EXPECT_GE(scroller->minimumSizeHint().width(), 200);
  EXPECT_EQ(scroller->minimumSizeHint().height(), 0);
  scroller->resize(300, 100);
  scroller->show();
  QCoreApplication::processEvents();
  // The bar floats over the column's right edge; the column keeps the area's whole width.
  EXPECT_EQ(column->width(), 300);
  EXPECT_EQ(column->height(), 900);
  QScrollBar* bar = nullptr;
  for (auto* b : scroller->findChildren<QScrollBar*>()) {
    if (b->isVisible()) bar = b;
  }
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry().right(), 299);
  EXPECT_EQ(bar->height(), 100);
  // Moving the shown bar scrolls the column, and scrolling the area moves the bar.
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  EXPECT_EQ(column->y(), -(900 - 100));
  static_cast<QScrollArea*>(scroller.get())->verticalScrollBar()->setValue(0);
  EXPECT_EQ(bar->value(), 0);
}

TEST(KitShapes, DotWithRingHasAHaloAtAlpha51AndASolidCore) {
  std::unique_ptr<QWidget> w(dotWithRing(colGreen, 8));
  const QImage img = render(w.get());
  ASSERT_EQ(img.size(), QSize(18, 18));
  const QColor core = img.pixelColor(9, 9);
  EXPECT_EQ(core, colGreen);
  const QColor halo = img.pixelColor(9, 2);  // inside the halo, outside the 8-unit core
  EXPECT_EQ(halo.red(), colGreen.red());
  EXPECT_NEAR(halo.alpha(), 51, 2);
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);  // the corner lies outside both circles
}

TEST(KitShapes, KovraEyeIsARingWithACentredDot) {
  std::unique_ptr<QWidget> w(kovraEye(40));
  const QImage img = render(w.get());
  EXPECT_EQ(img.pixelColor(20, 20), colOlive);    // the dot (diameter 13.6)
  EXPECT_EQ(img.pixelColor(20, 11).alpha(), 0);   // between dot and ring: transparent fill
  EXPECT_GT(img.pixelColor(20, 1).alpha(), 200);  // the ring, 2 units wide at the edge
}

TEST(KitText, MakersSetColourSizeAndCase) {
  std::unique_ptr<QLabel> l(txt("<b>Start</b>", colT2, 13, true));
  EXPECT_EQ(l->text(), "<b>Start</b>");  // plain text, never markup
  EXPECT_EQ(l->textFormat(), Qt::PlainText);
  EXPECT_EQ(l->palette().color(QPalette::WindowText), colT2);
  EXPECT_TRUE(l->font().bold());
  EXPECT_EQ(QFontInfo(l->font()).pixelSize(), 13);

  l.reset(eyebrow("Drone link", colT3));
  EXPECT_EQ(l->text(), "DRONE LINK");
  EXPECT_FALSE(l->font().bold());

  // Fixed pitch as the console's padded columns need it: every glyph has one advance. Measured,
  // not the font's own flag, which monospace faces of some machines leave unset.
  l.reset(monoTxt("v0.1.49", colT4, 10));
  const QFontMetricsF mono(l->font());
  EXPECT_DOUBLE_EQ(mono.horizontalAdvance("iii"), mono.horizontalAdvance("WWW"));
  EXPECT_DOUBLE_EQ(mono.horizontalAdvance("..."), mono.horizontalAdvance("MMM"));
}

double advance(const QLabel* l, const QString& s) {
  return QFontMetricsF(l->font()).horizontalAdvance(s);
}

// Whatever font the machine has: every line fits the block in the font it is drawn in, no word
// is lost, and a line ends only where its next word would not have fitted.
void expectPacked(QWidget* block, const QString& text, double px) {
  const QList<QLabel*> lines = labelsOf(block);
  ASSERT_FALSE(lines.empty());
  QStringList words;
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = lines[i]->text();
    EXPECT_LE(advance(lines[i], line), px) << line.toStdString();
    EXPECT_LE(lines[i]->sizeHint().width(), qCeil(px)) << line.toStdString();
    words += line.split(' ');
    if (i + 1 < lines.size()) {
      const QString next = lines[i + 1]->text().section(' ', 0, 0);
      EXPECT_GT(advance(lines[i], line + ' ' + next), px) << line.toStdString();
    }
  }
  EXPECT_EQ(words.join(' '), text.simplified());
  EXPECT_EQ(minOf(block).width(), qCeil(px));
}

TEST(KitText, WrappedBlocksFitTheirWidthInTheirFont) {
  const QString sentence =
      "Decodes /LOGNNNN.BIN \u2014 the raw IMU + GPS + env records that never "
      "crossed LoRa.";
  std::unique_ptr<QWidget> w(wrappedText(sentence, colT2, 120, Qt::AlignHCenter));
  expectPacked(w.get(), sentence, 120);
  QList<QLabel*> lines = labelsOf(w.get());
  EXPECT_TRUE(lines[0]->alignment() & Qt::AlignHCenter);
  const int lineH = lines[0]->minimumSizeHint().height();
  EXPECT_EQ(minOf(w.get()).height(), lines.size() * lineH + (lines.size() - 1) * 2);

  w.reset(wrappedLeft2("   ", colT2, 120));  // no lines: an empty block of the width
  EXPECT_EQ(minOf(w.get()), QSize(120, 0));

  w.reset(wrappedTitle("Where is this machine?", colT1, 70));
  expectPacked(w.get(), "Where is this machine?", 70);
  EXPECT_TRUE(labelsOf(w.get())[0]->font().bold());

  // A sign-in link has no spaces: it is cut into pieces that each fit, and nothing is lost.
  const QString link =
      "https://auth.example.com/oauth/authorize?flow=01JF6Q8ZK3T5W9X2C4V7B1N0MAHD&state=abc";
  w.reset(wrappedLeft2(link, colOlive, 320));
  lines = labelsOf(w.get());
  QString joined;
  for (const QLabel* l : lines) {
    EXPECT_LE(advance(l, l->text()), 320) << l->text().toStdString();
    joined += l->text();
  }
  EXPECT_EQ(joined, link);
}

TEST(KitText, StateColours) {
  struct {
    const char* state;
    QColor want;
  } cases[] = {
      {"idle", colOlive},         {"relaying", colGreen}, {"connecting", colAmber},
      {"signedout", colAmber},    {"dropped", colDanger}, {"offline", colDanger},
      {"unreachable", colDanger}, {"Idle", colT3},        {"", colT3},
  };
  // By the state's text; a text that names no state is no state.
  auto colourOf = [](std::string_view text) {
    return stateColor(appcore::parseRelayState(text).value_or(appcore::RelayState::kNone));
  };
  for (const auto& c : cases) EXPECT_EQ(colourOf(c.state), c.want) << c.state;
}

TEST(KitIcons, ColourAlphaIsIgnoredAndUnknownNamesDrawNothing) {
  EXPECT_EQ(hexOf(QColor(184, 176, 106)), "#b8b06a");
  EXPECT_EQ(hexOf(QColor(184, 176, 106, 128)), "#b8b06a");

  const QPixmap opaque = glyphPixmap("relay", colOlive, 48);
  const QPixmap faded = glyphPixmap("relay", withAlpha(colOlive, 128), 48);
  EXPECT_EQ(opaque.cacheKey(), faded.cacheKey());  // one cached rendering for both
  EXPECT_EQ(opaque.toImage().pixelColor(24, 24).rgb(), colOlive.rgb());  // the middle line

  const QImage empty = glyphPixmap("no-such-icon", colOlive, 24).toImage();
  ASSERT_EQ(empty.size(), QSize(24, 24));
  bool blank = true;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) blank = blank && empty.pixelColor(x, y).alpha() == 0;
  }
  EXPECT_TRUE(blank);

  std::unique_ptr<QWidget> g(glyph("no-such-icon", colT1, 15));
  EXPECT_EQ(minOf(g.get()), QSize(15, 15));
  g.reset(playTri(colDarkInk, 11));
  EXPECT_EQ(minOf(g.get()), QSize(11, 11));
}

}  // namespace
}  // namespace tavix::app
