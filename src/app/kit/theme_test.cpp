/*
 * Pins the theme's tables to literal values, then checks that they reach the palette, style
 * metrics, style sheet, fonts and layouts. The tests rely on a QApplication with the theme already
 * installed, and apart from the one that sets the kit scale to 0.5 they expect a scale of 1.
 * Contrast is computed from the colours themselves, so a palette change that makes the scroll
 * handle too faint fails even if the tables are updated to match.
 */
#include "app/kit/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/testing/kit_scale_test.h"

namespace tavix::app {
namespace {

// The channels are spelled out rather than taken from the palette constants, so an accidental edit
// of a constant shows up here. A deliberate one has to be made in both places.
TEST(Theme, PaletteTable) {
  struct {
    const char* name;
    int r, g, b, a;
  } want[] = {
      {"colAppBg", 19, 19, 24, 255},    {"colSurface", 27, 27, 33, 255},
      {"colSurface2", 34, 34, 42, 255}, {"colInput", 14, 14, 18, 255},
      {"colLine", 42, 42, 50, 255},     {"colLine2", 56, 56, 65, 255},
      {"colConsole", 12, 12, 16, 255},  {"colT1", 237, 237, 240, 255},
      {"colT2", 166, 166, 174, 255},    {"colT3", 113, 113, 123, 255},
      {"colT4", 76, 76, 86, 255},       {"colOlive", 184, 176, 106, 255},
      {"colSage", 122, 166, 146, 255},  {"colGreen", 90, 154, 108, 255},
      {"colAmber", 204, 154, 68, 255},  {"colDanger", 199, 106, 106, 255},
      {"colDarkInk", 13, 13, 14, 255},  {"colTransparent", 0, 0, 0, 0},
  };
  for (const auto& w : want) {
    auto got = paletteColor(w.name);
    ASSERT_TRUE(got.has_value()) << w.name;
    EXPECT_EQ(*got, QColor(w.r, w.g, w.b, w.a)) << w.name;
  }
  EXPECT_FALSE(paletteColor("colPurple").has_value());
}

// Opaque roles are compared with palette constants, which tests the mapping and leaves the values
// to PaletteTable. Translucent ones are given as numbers, so their alpha is checked too.
TEST(Theme, ColourRoles) {
  struct {
    const char* name;
    QColor want;
  } cases[] = {
      {"background", colAppBg},
      {"foreground", colT1},
      {"primary", colOlive},
      {"foregroundOnPrimary", colDarkInk},
      {"button", colSurface2},
      {"disabledButton", colSurface},
      {"disabled", colT4},
      {"error", colDanger},
      {"success", colGreen},
      {"warning", colAmber},
      {"focus", QColor(184, 176, 106, 85)},  // olive, only alpha changed
      {"selection", QColor(184, 176, 106, 51)},
      {"pointerOver", QColor(255, 255, 255, 16)},
      {"shadow", QColor(0, 0, 0, 85)},
      {"scrollBar", colT3},
      {"separator", colLine},
      {"inputBackground", colInput},
      {"inputBorder", colLine2},
      {"placeholder", colT3},
      {"menuBackground", colSurface2},
      {"overlayBackground", colSurface2},
  };
  for (const auto& c : cases) {
    auto got = themeColor(c.name);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // A name outside the table must give nullopt, not some default colour.
  EXPECT_FALSE(themeColor("hyperlink").has_value());
}

// The contrast ratio of two opaque colours as the accessibility guidelines define it: relative
// luminances, lighter over darker, each plus 0.05.
double contrast(const QColor& a, const QColor& b) {
  // Alpha plays no part, so the result means something only for opaque colours. The order of the
  // arguments does not matter: black and white give 1.05 / 0.05 = 21 either way, and equal colours
  // give 1.
  auto luminance = [](const QColor& c) {
    // Undoes the sRGB encoding of a channel between 0 and 1, since luminance is a weighted sum of
    // linear light.
    auto channel = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The handle is drawn over whatever the column scrolls on; opaque, so nothing shows through.
TEST(Theme, ScrollHandleStandsOutOnEveryScrolledBackground) {
  const QColor handle = *themeColor("scrollBar");
  // Checked first because contrast() ignores alpha and would overrate a translucent handle.
  EXPECT_EQ(handle.alpha(), 255);
  // colSurface2 is the lightest of these and so the tightest case, at roughly 3.3 to 1. A darker
  // colT3 or a lighter surface soon drops below 3.
  for (const QColor& bg : {colAppBg, colSurface, colSurface2, colInput, colConsole}) {
    EXPECT_GE(contrast(handle, bg), 3.0) << bg.name().toStdString();
  }
}

TEST(Theme, Sizes) {
  struct {
    const char* name;
    double want;
  } cases[] = {
      {"text", 13},          {"padding", 6},         {"innerPadding", 8}, {"scrollBar", 10},
      {"scrollBarSmall", 4}, {"separator", 1},       {"iconInline", 16},  {"inputBorder", 1},
      {"inputRadius", 7},    {"selectionRadius", 7},
  };
  // Compares an optional with a plain number, so a missing name fails the check as well as a wrong
  // value.
  for (const auto& c : cases) EXPECT_EQ(themeSize(c.name), c.want) << c.name;
  EXPECT_FALSE(themeSize("lineSpacing").has_value());
}

TEST(Theme, InstalledThemeIsDarkAndSpacesBoxesByThePadding) {
  // The test binary installs the theme before any test runs.
  const QPalette p = QApplication::palette();
  EXPECT_EQ(p.color(QPalette::Window), colAppBg);
  EXPECT_EQ(p.color(QPalette::WindowText), colT1);
  EXPECT_EQ(p.color(QPalette::Base), colInput);
  // Shows that the disabled override survived the call that set every group.
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), colT4);

  QWidget w;
  auto* row = new QHBoxLayout(&w);
  row->addWidget(new QLabel("a"));
  row->addWidget(new QLabel("b"));
  // No spacing was set on the row, so it asks the style: this tests the installed theme, not a
  // local one.
  EXPECT_EQ(row->spacing(), 6);
  EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST(Theme, StyleAnswersTheThemesSizesAndPalette) {
  // A separate instance, never installed, so the answers come straight from its own methods.
  tavixTheme theme;
  EXPECT_EQ(theme.pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 6);
  EXPECT_EQ(theme.pixelMetric(QStyle::PM_LayoutVerticalSpacing), 6);
  EXPECT_EQ(theme.pixelMetric(QStyle::PM_LayoutLeftMargin), 0);
  EXPECT_EQ(theme.pixelMetric(QStyle::PM_ScrollBarExtent), 10);
  EXPECT_EQ(theme.standardPalette().color(QPalette::Window), colAppBg);
  EXPECT_EQ(theme.standardPalette().color(QPalette::Highlight), QColor(184, 176, 106, 51));
}

// Below a scale of 1 the kit, not the toolkit, scales: every size given in units shrinks with it,
// and what is drawn as a line keeps one pixel.
TEST(Theme, KitScaleAppliesToEverySizeInUnits) {
  // Has to come before everything below, since fonts, sheets and widgets take the scale while they
  // are being made.
  testing::scopedKitScale half(0.5);
  EXPECT_EQ(QFontInfo(kitFont(26)).pixelSize(), 13);
  tavixTheme theme;
  EXPECT_EQ(theme.pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 3);
  EXPECT_EQ(theme.pixelMetric(QStyle::PM_ScrollBarExtent), 5);
  // The inputs' padding is written as {4} and {8} in the sheet, halved here to 2 and 4.
  EXPECT_TRUE(tavixStyleSheet().contains("padding: 2px 4px;"));

  // Takes ownership of the widget and deletes it once the hint has been read, so each check can
  // build its widget inline.
  auto minOf = [](QWidget* w) {
    std::unique_ptr<QWidget> owned(w);
    return owned->minimumSizeHint();
  };
  // 21 halves to 10.5 and is rounded up to 11, so the box still holds its content.
  EXPECT_EQ(minOf(fixed(40, 21, new QWidget)), QSize(20, 11));
  EXPECT_EQ(minOf(fixW(120, hbar(colLine, 4))), QSize(60, 2));
  // The content is 20 by 10 after scaling. The insets add (20 + 2) / 2 = 11 to the width and (10 +
  // 6) / 2 = 8 to the height.
  EXPECT_EQ(minOf(inset(fixed(40, 20, new QWidget), 10, 6, 20, 2)), QSize(31, 18));
  // Two icons of 5 with a gap of 4 between them make 14.
  EXPECT_EQ(minOf(iconRow(8, {fixed(10, 10, new QWidget), fixed(10, 10, new QWidget)})),
            QSize(14, 5));
  // Half a pixel would vanish, so the line keeps a thickness of 1.
  EXPECT_EQ(minOf(hairline()), QSize(0, 1));
}

TEST(Theme, KitFontIsSizedInDeviceIndependentUnits) {
  const QFont f = kitFont(13, true);
  EXPECT_TRUE(f.bold());
  // QFontInfo reports the font actually resolved. If 13 were taken as points, 96 dpi would give
  // about 17 pixels instead.
  EXPECT_EQ(QFontInfo(f).pixelSize(), 13);
  EXPECT_EQ(QFontInfo(kitFont(26)).pixelSize(), 26);
}

}  // namespace
}  // namespace tavix::app
