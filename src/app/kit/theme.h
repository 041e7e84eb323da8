// tavixTheme: the window's one look, always dark whatever the system's mode.
//
// It is a style over Fusion whose standard palette is built from the palette colours and whose
// box layouts keep the theme's padding between children, plus one style sheet for the stock
// widgets (inputs, menus, scroll bars, splitters, tool tips). Colours and sizes are also
// reachable by the theme's names so code and tests can read the tables. GUI thread only
// (installTheme); the lookups are pure.
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QString>
#include <optional>
#include <string_view>

namespace tavix::app {

// The theme's colour for a role name ("background", "primary", "focus", "pointerOver", ...);
// nullopt for a name outside the theme, which the stock dark palette answers instead.
std::optional<QColor> themeColor(std::string_view name);

// A palette colour by its own name ("colOlive" ...); nullopt for an unknown name.
std::optional<QColor> paletteColor(std::string_view name);

// The theme's size for a name ("text" 13, "padding" 6, ...); nullopt outside the theme.
std::optional<double> themeSize(std::string_view name);

QPalette tavixPalette();
QString tavixStyleSheet();

// Fusion with the theme's sizes: boxes keep "padding" (6) between children and add no margins of
// their own (insets are always given explicitly); scroll bars are "scrollBar" wide; the standard
// palette is tavixPalette(). A scroll area takes no keyboard focus: Tab passes through it to the
// controls inside, which it scrolls into view as they take the focus.
class tavixTheme : public QProxyStyle {
  Q_OBJECT
 public:
  tavixTheme();
  using QProxyStyle::polish;
  void polish(QWidget* widget) override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QPalette standardPalette() const override;
};

// The kit's own share of the display scale, which every size given in units is multiplied by:
// fonts, layouts, shapes, icons, the style sheet and the style's metrics. The toolkit paints
// nothing whole below a device pixel ratio of 1 (drawing stays at full size while the widgets
// shrink), so a scale under 1 is applied here while the toolkit runs at 1; a scale of 1 or more
// is the toolkit's own. 1 until set. Set it before the theme is installed and before any widget
// is made: a widget keeps the scale it was made at. GUI thread.
double kitScale();
void setKitScale(double scale);
// `units` design units in device-independent pixels at the kit scale.
double kitPx(double units);
// The same, rounded up to whole pixels (a size that must hold its content).
int kitPxCeil(double units);

// Installs the style, palette, style sheet and text font on the application. Once, before the
// first window is made.
void installTheme(QApplication& app);

// A font `size` units tall (the theme's text sizes) at the kit scale, bold when asked. The
// monospace style is a family whose glyphs all have one advance on any machine: DejaVu Sans Mono
// when installed, else the system's fixed font when its glyphs measure fixed, else Monospace by
// style hint.
QFont kitFont(double size, bool bold = false, bool mono = false);
// Whether every glyph of `font` has one advance, measured ("iii" against "WWW") rather than taken
// from the font's own flag, which some monospace faces do not set.
bool fixedPitch(const QFont& font);

}  // namespace tavix::app
